// The history step and the database as a page of their own, for the history benchmark in Chromium.
import { musicDb, openMusicDb } from '$db';
import { createHistoryStep } from '$playback/history-step';

Object.assign(window, { historyBench: { musicDb, openMusicDb, createHistoryStep } });
