import { redirect } from '@sveltejs/kit';

export const load = async ({ url, parent }) => {
  const { home } = await parent();
  redirect(302, home + url.search);
};
