import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { LLM_KEY, LLM_SECRET_ACCOUNT, llmModeOf, readLlmSettings, saveLlmMode, saveLlmSettings, type LlmMode } from './llm-settings';

let host: FakeNativeHost;
beforeEach(() => {
  host = installNativeHost();
  localStorage.removeItem(LLM_KEY);
});
afterEach(() => host.dispose());

const stored = () => JSON.parse(localStorage.getItem(LLM_KEY) ?? 'null');

describe('the key', () => {
  it('is saved in the secret store only, and the switches already stored are kept', async () => {
    localStorage.setItem(LLM_KEY, JSON.stringify({ rankOnly: true }));
    await saveLlmSettings({ apiUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-1', model: 'm' });
    expect(stored()).toEqual({ rankOnly: true, apiUrl: 'http://127.0.0.1:9/v1', model: 'm' });
    expect(host.secrets.get(LLM_SECRET_ACCOUNT)).toBe('sk-1');
    expect(await readLlmSettings()).toEqual({ rankOnly: true, apiUrl: 'http://127.0.0.1:9/v1', model: 'm', apiKey: 'sk-1' });
    await saveLlmSettings({ apiUrl: '', apiKey: '', model: '' });
    expect(host.secrets.has(LLM_SECRET_ACCOUNT)).toBe(false);
  });

  it('found in the stored record is moved on the first read', async () => {
    localStorage.setItem(LLM_KEY, JSON.stringify({ apiUrl: 'http://x/api', apiKey: 'sk-old' }));
    expect(await readLlmSettings()).toEqual({ apiUrl: 'http://x/api', apiKey: 'sk-old' });
    expect(stored()).toEqual({ apiUrl: 'http://x/api' });
    expect(host.secrets.get(LLM_SECRET_ACCOUNT)).toBe('sk-old');
  });
});

describe('the mode choice', () => {
  it.each<[LlmMode, object]>([
    ['off', { queriesOnly: false, both: false, rankOnly: false }],
    ['queries', { queriesOnly: true, both: false, rankOnly: false }],
    ['rank', { queriesOnly: false, both: false, rankOnly: true }],
    ['both', { queriesOnly: false, both: true, rankOnly: false }]
  ])('%s sets the three switches and keeps the address, the model and the key', async (mode, switches) => {
    localStorage.setItem(LLM_KEY, JSON.stringify({ apiUrl: 'http://x/api', model: 'm', apiKey: 'sk-old', both: true, queriesOnly: true }));
    await saveLlmMode(mode);
    expect(stored()).toEqual({ apiUrl: 'http://x/api', model: 'm', ...switches });
    expect(host.secrets.get(LLM_SECRET_ACCOUNT)).toBe('sk-old');
    expect(llmModeOf(stored())).toBe(mode);
  });

  it.each([
    [{}, 'off'], [{ queriesOnly: true }, 'queries'], [{ rankOnly: true }, 'rank'], [{ both: true }, 'both'], [{ queriesOnly: true, rankOnly: true }, 'both']
  ])('%o reads as %s', (settings, mode) => expect(llmModeOf(settings)).toBe(mode));
});
