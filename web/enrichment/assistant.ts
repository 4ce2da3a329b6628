// The assistant, as the chat page asks it: one question to the native assistant, which in this
// build always answers that the feature is not enabled.
import { processQuery as nativeProcessQuery } from '$shell/native/commands';

export async function processQuery(text: string): Promise<string> {
  try {
    return await nativeProcessQuery(text);
  } catch (error) {
    console.error('AI Query Failed:', error);
    throw error;
  }
}
