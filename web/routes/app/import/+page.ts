export const load = ({ url }) => ({ src: url.searchParams.get('src') });
