import { requireCollection } from '$browse/loads';

export const load = async () => {
  await requireCollection();
};
