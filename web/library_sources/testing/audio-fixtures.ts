// Real audio files for tests, made by ffmpeg from a sine tone with the tags a test asks for.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import * as nodePath from 'node:path';

const CODECS: Record<string, string[]> = {
  mp3: ['-c:a', 'libmp3lame', '-b:a', '128k'],
  flac: ['-c:a', 'flac'],
  ogg: ['-c:a', 'libvorbis'],
  opus: ['-c:a', 'libopus'],
  m4a: ['-c:a', 'aac'],
  wav: ['-c:a', 'pcm_s16le']
};

export interface AudioFixture {
  path: string;
  seconds?: number;
  tags?: Record<string, string | number>;
  /** Extra ffmpeg output options (a bit rate, a sample format). */
  options?: string[];
  /** A JPEG cover of about this many bytes, embedded as a picture. */
  coverBytes?: number;
}

export function makeAudio({ path, seconds = 1, tags = {}, options = [], coverBytes }: AudioFixture): string {
  mkdirSync(nodePath.dirname(path), { recursive: true });
  const ext = nodePath.extname(path).slice(1).toLowerCase();
  const inputs = ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=44100`];
  const maps: string[] = [];
  if (coverBytes) {
    // Noise compresses badly, so the picture's size follows its pixel count.
    const side = Math.max(16, Math.round(Math.sqrt(coverBytes / 0.6)));
    const cover = `${path}.cover.jpg`;
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `nullsrc=s=${side}x${side},geq=random(1)*255:128:128,format=yuvj420p`, '-frames:v', '1', cover], { stdio: ['ignore', 'ignore', 'pipe'] });
    inputs.push('-i', cover);
    maps.push('-map', '0:a', '-map', '1:v', '-c:v', 'copy', '-disposition:v', 'attached_pic');
  }
  const metadata = Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...inputs, ...maps, ...(CODECS[ext] ?? []), ...options, ...metadata, path], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (coverBytes) rmSync(`${path}.cover.jpg`);
  return path;
}
