// Command ids: "cmd_" and 12 characters of the URL-safe alphabet, from the system's random source.
import { nanoid } from 'nanoid';

export const createCommandId = () => `cmd_${nanoid(12)}`;
