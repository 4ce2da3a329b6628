import { redirect } from '@sveltejs/kit';
import { welcomeTarget } from '$shell/layout/root-layout-load';

export const load = async ({ parent }) => {
  redirect(302, welcomeTarget(await parent()));
};
