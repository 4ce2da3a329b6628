// Mounts the shell's shared pieces on one page, so page tests can drive them in Chromium
// before the program's own pages exist.
import { mount } from 'svelte';
import Harness from './Harness.svelte';

mount(Harness, { target: document.getElementById('app')! });
