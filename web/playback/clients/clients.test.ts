// The renderer clients' own readings and writings: ids, times, DLNA features, track types,
// transport states, and what they answer when a device fails them.
import { describe, expect, it, vi } from 'vitest';
import { upnpError, type UpnpDevice } from '$playback/upnp';
import { DLNA_STREAMING_TIME_BASED_FLAGS, getDlnaSeekModeFeature, getDlnaTranscodeFeature, STREAMING_DLNA_FEATURES, toDlnaFlagString } from './dlna';
import { AvTransportClient } from './avtransport-client';
import { OpenHomeClient, parseIdArray } from './openhome-client';
import { contentTypeOf, parseProtocolList, timeText } from './values';

/** A device answering each action from a table; a missing entry fails like a refused connection. */
function device(answers: Record<string, Record<string, string> | Error>): UpnpDevice {
  return {
    url: 'http://10.0.0.9:1/description.xml',
    getDeviceDescription: async () => ({ icons: [], services: {} }),
    getServiceDescription: async () => ({ actions: {}, stateVariables: {} }),
    async callAction(_service, action) {
      const answer = answers[action];
      if (answer instanceof Error) throw answer;
      if (!answer) throw new Error('request failed: connection refused');
      return answer;
    }
  };
}

describe('ids, times and lists', () => {
  it.each([
    ['base64 of 00 00 00 07 00 00 00 09', 'AAAABwAAAAk=', [7, 9]],
    ['decimal ids separated by a blank', '7 9', [7, 9]],
    ['an empty array', '', []],
    ['digits that read as base64 of six bytes: decimal', '12345678', [12345678]],
    ['large ids', Buffer.from([0xff, 0xff, 0xff, 0xfe]).toString('base64'), [4294967294]]
  ])('%s', (_, text, ids) => expect(parseIdArray(text)).toEqual(ids));

  it.each([
    [125.9, '00:02:05'],
    [0, '00:00:00'],
    [-3, '00:00:00'],
    [3599.99, '00:59:59'],
    [360000, '100:00:00']
  ])('%s s is %s', (seconds, text) => expect(timeText(seconds)).toBe(text));

  it('splits protocol lists into their four parts', () => {
    expect(parseProtocolList('http-get:*:audio/flac:*,http-get:*:audio/mpeg:DLNA.ORG_PN=MP3')).toEqual([
      { protocol: 'http-get', network: '*', contentFormat: 'audio/flac', additionalInfo: '*' },
      { protocol: 'http-get', network: '*', contentFormat: 'audio/mpeg', additionalInfo: 'DLNA.ORG_PN=MP3' }
    ]);
    expect(parseProtocolList('')).toEqual([]);
  });
});

describe('DLNA parameters', () => {
  it('writes seek modes, transcoding and the streaming flags', () => {
    expect(['range', 'time', 'both', 'other'].map(getDlnaSeekModeFeature)).toEqual(['DLNA.ORG_OP=01', 'DLNA.ORG_OP=10', 'DLNA.ORG_OP=11', 'DLNA.ORG_OP=00']);
    expect([getDlnaTranscodeFeature(true), getDlnaTranscodeFeature(false)]).toEqual(['DLNA.ORG_CI=1', 'DLNA.ORG_CI=0']);
    expect(toDlnaFlagString(DLNA_STREAMING_TIME_BASED_FLAGS)).toBe('DLNA.ORG_FLAGS=41500000000000000000000000000000');
    expect(toDlnaFlagString(1 << 31)).toBe('DLNA.ORG_FLAGS=80000000000000000000000000000000');
    expect(STREAMING_DLNA_FEATURES).toBe('DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=41500000000000000000000000000000');
  });
});

describe('the type a track is announced with', () => {
  it.each([
    [{ codec: 'FLAC', container: 'FLAC' }, 'audio/flac'],
    [{ codec: 'MPEG 1 Layer 3', container: 'MPEG' }, 'audio/mpeg'],
    [{ codec: 'MPEG-4/AAC', container: 'M4A/mp42/isom' }, 'audio/mp4'],
    [{ codec: 'ALAC', container: 'M4A/isom' }, 'audio/mp4'],
    [{ codec: 'Vorbis I', container: 'Ogg' }, 'audio/ogg'],
    [{ codec: 'Opus', container: 'Ogg' }, 'audio/ogg'],
    [{ codec: 'PCM', container: 'WAVE' }, 'audio/wav'],
    [{ sourceRef: 'Music/a.mp3' }, 'audio/mpeg'],
    [{ href: 'http://10.0.0.2:8200/MediaItems/12.m4a' }, 'audio/mp4'],
    [{ codec: 'WMA', container: 'ASF/audio', href: 'http://h/1.wma' }, 'audio/flac'],
    [{}, 'audio/flac']
  ])('%j: %s', (track, type) => expect(contentTypeOf(track)).toBe(type));
});

describe('OpenHome client readings', () => {
  it.each([
    ['Playing', 'PLAYING'],
    ['Paused', 'PAUSED_PLAYBACK'],
    ['Stopped', 'STOPPED'],
    ['Buffering', 'TRANSITIONING'],
    ['Waiting', 'STOPPED']
  ])('transport state %s is %s', async (value, state) => {
    const client = new OpenHomeClient(device({ TransportState: { Value: value } }));
    expect(await client.getTransportInfo()).toEqual({ CurrentTransportState: state, CurrentTransportStatus: 'OK', CurrentSpeed: '1' });
  });

  it('answers zero times when the Time service fails, and reads unreadable numbers as 0', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await new OpenHomeClient(device({})).getPositionInfo()).toEqual({ RelTime: '00:00:00', TrackDuration: '00:00:00' });
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    expect(await new OpenHomeClient(device({ Time: { TrackCount: '1', Duration: 'x', Seconds: '61' } })).getPositionInfo()).toEqual({ RelTime: '00:01:01', TrackDuration: '00:00:00', TrackCount: '1', Duration: 'x', Seconds: '61' });
  });

  it('turns a Playlist fault with a code into the AVTransport error of that code, and passes other failures on', async () => {
    const fault = upnpError('EUPNP', 'Transition not available', { errorCode: 701, httpCode: 500 });
    await expect(new OpenHomeClient(device({ Play: fault })).play()).rejects.toMatchObject({ code: 'AVT_701', message: 'AVTransportError: 701 - Transition not available - the immediate transition from the current to the desired transport state is not supported' });
    const codeless = upnpError('EUPNP', 'Unknown error', { errorCode: 0, httpCode: 500 });
    await expect(new OpenHomeClient(device({ Play: codeless })).play()).rejects.toBe(codeless);
  });

  it('answers volume 0 with a warning when neither volume service answers; other volume failures pass on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const none = upnpError('ENOSERVICE', 'Service urn:av-openhome-org:serviceId:Volume not provided by device');
    expect(await new OpenHomeClient(device({ Volume: none })).getVolume()).toEqual({ volume: 0 });
    await new OpenHomeClient(device({ SetVolume: none })).setVolume(10);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
    await expect(new OpenHomeClient(device({})).getVolume()).rejects.toThrow('connection refused');
  });
});

describe('AVTransport client', () => {
  it('loads the next address at once when the renderer refuses to queue it (AVT_501)', async () => {
    const calls: string[] = [];
    const refusing: UpnpDevice = {
      ...device({}),
      async callAction(_service, action, args) {
        calls.push(action);
        if (action === 'SetNextAVTransportURI') throw upnpError('EUPNP', 'Action Failed', { errorCode: 501, httpCode: 500 });
        expect(args).toMatchObject({ InstanceID: 0 });
        return {};
      }
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await new AvTransportClient(refusing).loadNext('http://h/2.ogg', { title: 'Two', codec: 'Vorbis I' }, { autoplay: true });
    expect(calls).toEqual(['SetNextAVTransportURI', 'SetAVTransportURI', 'Play']);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});
