// The language-model endpoint the recommendations use when the settings name none.
export const DEFAULT_LLM_ENDPOINT = 'http://127.0.0.1:11434/api/llm';
export const DEFAULT_LLM_MODEL = 'glm-4-air';
