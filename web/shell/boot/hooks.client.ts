// The application's entry hooks: the boot before the first navigation, and the error hook.
import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { handleError as onError } from './handle-error';
import { init as boot } from './init';
import { installToSorted } from './to-sorted';

installToSorted();

export const init: ClientInit = () => boot();

export const handleError: HandleClientError = ({ error, event, status }) => {
  const answer = onError({ error, event, status });
  return { message: answer.message ?? '', status: answer.status } as App.Error;
};
