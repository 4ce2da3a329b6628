import { checkBrowseCategory } from '$browse/loads';

export const load = ({ params }) => {
  checkBrowseCategory(params.category);
};
