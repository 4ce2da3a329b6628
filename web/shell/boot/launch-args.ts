// What the process was started with: "--demo" seeds a demo library, "--reset <file>" is only noted.
import { getLaunchArgs } from '../native/commands';
import { seedDemoLibrary } from './demo-library';

export async function readLaunchArgs(): Promise<void> {
  try {
    const args = await getLaunchArgs();
    const reset = args.indexOf('--reset');
    if (reset >= 0) console.log('Reset triggered with file:', args[reset + 1]);
    if (args.includes('--demo')) await seedDemoLibrary();
  } catch (error) {
    console.error('Failed to get launch args', error);
  }
}
