// The small layouts that only set the chrome flags of the /app layout.
export const noTopHeaderLoad = () => ({ showTopHeader: false });
export const playerLayoutLoad = () => ({ showTopHeader: false, showPlayer: false });
export const welcomeLayoutLoad = () => ({ showNavbar: false, showTopHeader: false, showPlayer: false });
