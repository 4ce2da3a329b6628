// The language-model client of the recommendations: one chat-completions request to the endpoint
// the settings name (the loopback default otherwise), and the reading of its answer as JSON.
//
// The model's answer is data. It is parsed as JSON and never shown as markup; what the pipeline
// keeps of it is checked field by field (recommended-albums.ts). The key is sent only in the
// Authorization header and never appears in a log line or an error text.
import { httpClient, withTimeLimit, type HttpClient } from '$shell/http';
import { readLlmSettings, type LlmSettings } from '$shell/settings/llm-settings';
import { DEFAULT_LLM_ENDPOINT, DEFAULT_LLM_MODEL } from './llm-endpoint';

export const DEFAULT_SYSTEM_MESSAGE = 'You are a helpful assistant.';
/** Connection set-up limit of a model request. */
export const LLM_CONNECT_TIMEOUT_MS = 20000;
/**
 * Total time allowed to one model request. A local model may take a while to rank sixty albums,
 * but an endpoint that stops answering must fail the build rather than keep it pending forever.
 */
export const LLM_TIME_LIMIT_MS = 180000;
export const MISSING_CONTENT_MESSAGE = 'LLM response missing choices[0].message.content';

export interface LlmClientSetup {
  http?: HttpClient;
  readSettings?: () => Promise<LlmSettings>;
  timeLimitMs?: number;
}

export interface LlmClient {
  askLlm(prompt: string, system?: string): Promise<string>;
}

/** The text of choices[0].message.content, when it is a non-empty text. */
function answerText(data: unknown): string | undefined {
  const choices = (data as { choices?: unknown } | null)?.choices;
  if (!Array.isArray(choices)) return undefined;
  const content = (choices[0] as { message?: { content?: unknown } } | null)?.message?.content;
  return typeof content === 'string' && content !== '' ? content : undefined;
}

export function createLlmClient({ http = httpClient, readSettings = readLlmSettings, timeLimitMs = LLM_TIME_LIMIT_MS }: LlmClientSetup = {}): LlmClient {
  return {
    async askLlm(prompt: string, system: string = DEFAULT_SYSTEM_MESSAGE): Promise<string> {
      const settings = await readSettings();
      const url = settings.apiUrl || DEFAULT_LLM_ENDPOINT;
      const headers: Record<string, string> = settings.apiKey ? { Authorization: `Bearer ${settings.apiKey}` } : {};
      const body = {
        model: settings.model || DEFAULT_LLM_MODEL,
        messages: [
          { role: 'system', content: system },
          { role: 'user', content: prompt }
        ],
        temperature: 0.1
      };
      const { data } = await withTimeLimit(url, timeLimitMs, (signal) =>
        http.post(url, body, { headers, timeout: LLM_CONNECT_TIMEOUT_MS, signal })
      );
      const text = answerText(data);
      if (text === undefined) throw new Error(MISSING_CONTENT_MESSAGE);
      console.info('LLM RESPONSE |', text);
      return text;
    }
  };
}

/**
 * The answer's JSON value: blanks around it and a fence of three backticks (optionally marked
 * "json", any case) taken off first. Text that is not JSON throws the parse error.
 */
export function parseLlmJson(text: string): unknown {
  const cleaned = text
    .trim()
    .replace(/^```(?:json)?/i, '')
    .replace(/```$/, '')
    .trim();
  return JSON.parse(cleaned);
}

export const llmClient: LlmClient = createLlmClient();
export const askLlm = (prompt: string, system?: string) => llmClient.askLlm(prompt, system);
