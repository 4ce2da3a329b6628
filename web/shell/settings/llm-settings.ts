// The language-model settings. The API key lives in the desktop's secret store, never in
// localStorage, the log, backups or sync documents.
import { clearSecret, lookupSecret, storeSecret } from '../native/secrets';
import { readJson, writeJson } from '../storage/local-storage';

export const LLM_KEY = 'llm';
export const LLM_SECRET_ACCOUNT = 'llm-api-key';

export interface LlmSettings {
  apiUrl?: string;
  apiKey?: string;
  model?: string;
  queriesOnly?: boolean;
  both?: boolean;
  rankOnly?: boolean;
}

async function storeKey(apiKey: string | undefined): Promise<void> {
  if (apiKey) await storeSecret(LLM_SECRET_ACCOUNT, apiKey);
  else await clearSecret(LLM_SECRET_ACCOUNT);
}

export async function readLlmSettings(): Promise<LlmSettings> {
  const stored = readJson<LlmSettings>(LLM_KEY) ?? {};
  if ('apiKey' in stored) {
    // An older record kept the key in the clear: move it, and only drop it once it is safe.
    const { apiKey, ...rest } = stored;
    await storeKey(apiKey);
    writeJson(LLM_KEY, rest);
    return apiKey ? { ...rest, apiKey } : rest;
  }
  const apiKey = await lookupSecret(LLM_SECRET_ACCOUNT);
  return apiKey ? { ...stored, apiKey } : stored;
}

/**
 * The settings a recommendation build goes by. The key is looked up only when a mode that uses the
 * model is on, so with the model off a build never depends on the secret store being readable.
 */
export async function readLlmSettingsForBuild(): Promise<LlmSettings> {
  const stored = readJson<LlmSettings>(LLM_KEY) ?? {};
  if (llmModeOf(stored) !== 'off') return readLlmSettings();
  const { apiKey: _key, ...rest } = stored;
  return rest;
}

/** Stores the three fields; the switches already stored are kept. */
export async function saveLlmSettings(settings: LlmSettings): Promise<void> {
  const { apiKey, ...rest } = settings;
  await storeKey(apiKey);
  const previous = readJson<LlmSettings>(LLM_KEY) ?? {};
  delete previous.apiKey;
  writeJson(LLM_KEY, { ...previous, ...rest });
}

/** How the recommendations use the model: never, to write searches, to rank results, or both. */
export type LlmMode = 'off' | 'queries' | 'rank' | 'both';

export function llmModeOf(settings: LlmSettings): LlmMode {
  if (settings.both || (settings.queriesOnly && settings.rankOnly)) return 'both';
  if (settings.queriesOnly) return 'queries';
  if (settings.rankOnly) return 'rank';
  return 'off';
}

/** Sets the three switches of the stored record for the mode; the other fields and the key stay. */
export async function saveLlmMode(mode: LlmMode): Promise<void> {
  // Reading first moves a key an older record still holds, so rewriting the record loses nothing.
  const { apiKey: _key, ...previous } = await readLlmSettings();
  writeJson(LLM_KEY, { ...previous, queriesOnly: mode === 'queries', both: mode === 'both', rankOnly: mode === 'rank' });
}

/** Removes the key from the secret store; the database reset does this with the settings. */
export async function forgetLlmKey(): Promise<void> {
  await clearSecret(LLM_SECRET_ACCOUNT);
}
