import { describe, expect, it } from 'vitest';
import { effectsOf, effectsToPlay, summarize, type Efekt } from './differences';
import { decodeStateMirrorReusing, type DecodedSnapshot } from '../codec';
import { snapshot, snapshotBytes, type Shot } from './test-snapshots';

const change = (before: Shot, after: Shot) => effectsOf(summarize(snapshot(before)), summarize(snapshot(after)));

// Not in a voice room; the channel has gained a third message, live.
const noRoom: Shot = { room: '', me: null, others: [] };
const newer = ['1', '2', '3'];
const arrived: Shot = { messages: newer, seq: 2 };

const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => String(from + i));

describe('summary of a snapshot', () => {
  it('reads my flags, the others, the channel and the last message', () => {
    const shot = snapshot({ me: { deaf: true, stream: true }, others: ['u2', 'u3'], messages: ['5', '7*'] });
    const s = summarize(shot);
    expect(s).toEqual({
      signedIn: true,
      connected: true,
      room: 'v1',
      own: { mute: false, deafen: true, camera: false, screenShare: true },
      others: new Set(['u2', 'u3']),
      channel: 'c1',
      messages: shot.messages,
      lastSeq: 1,
    });
  });

  it('knows no flags when I am not a participant', () => {
    const s = summarize(snapshot({ room: '', me: null, others: [], messages: [] }));
    expect(s.own).toBeNull();
    expect(s.others.size).toBe(0);
  });
});

describe('nothing plays', () => {
  it('for the first snapshot', () => {
    expect(effectsOf(null, summarize(snapshot({ messages: ['9'] })))).toEqual([]);
  });

  it.each<[string, Shot, Shot]>([
    ['signed out before', { signedIn: false }, { room: '', ...arrived }],
    ['signed out after', {}, { signedIn: false, connected: false }],
    ['signed out on both sides', { signedIn: false, connected: false }, { signedIn: false }],
    ['not connected on both sides, whatever else changes', { connected: false }, { connected: false, room: 'v2' }],
    ['an identical snapshot', {}, {}],
    ['a room where only a name changed', { others: ['u2'] }, { others: ['u2'] }],
  ])('when %s', (_name, before, after) => {
    expect(change(before, after)).toEqual([]);
  });
});

describe('which effect a change causes', () => {
  it.each<[string, Shot, Shot, Efekt[]]>([
    // connection: only the connection effect, whatever else changed
    ['connection lost', {}, { connected: false, room: '', ...arrived }, ['baglantiKoptu']],
    ['connection back', { connected: false }, { others: [], ...arrived }, ['yenidenBaglandi']],
    // my room
    ['joined a room', noRoom, {}, ['sesKatildim']],
    ['moved to another room', {}, { room: 'v2' }, ['sesKatildim']],
    ['left the room', {}, noRoom, ['sesAyrildim']],
    ['joined while a message arrived', noRoom, arrived, ['sesKatildim', 'yeniMesaj']],
    ['joined already muted: no flag effect', noRoom, { me: { mute: true, video: true } }, ['sesKatildim']],
    ['moved while muting: no flag effect', {}, { room: 'v2', me: { mute: true }, others: ['u9'] }, ['sesKatildim']],
    // my flags, the new value decides
    ['muted', {}, { me: { mute: true } }, ['susturdum']],
    ['unmuted', { me: { mute: true } }, {}, ['sesiActim']],
    ['deafened', {}, { me: { deaf: true } }, ['sagirlastim']],
    ['undeafened', { me: { deaf: true } }, {}, ['sagirligiKaldirdim']],
    ['camera on', {}, { me: { video: true } }, ['kameraAcildi']],
    ['camera off', { me: { video: true } }, {}, ['kameraKapandi']],
    ['screen share started', {}, { me: { stream: true } }, ['yayinBasladi']],
    ['screen share ended', { me: { stream: true } }, {}, ['yayinBitti']],
    ['muted and deafened in one step', {}, { me: { mute: true, deaf: true } }, ['sagirlastim', 'susturdum']],
    ['everything at once',
      { me: { video: true } },
      { me: { mute: true, deaf: true, stream: true }, others: ['u3'], ...arrived },
      ['sagirlastim', 'yayinBasladi', 'kameraKapandi', 'susturdum', 'biriGirdi', 'biriCikti', 'yeniMesaj']],
    ['my flags unknown before', { me: null }, { me: { mute: true } }, []],
    ['my flags unknown after', { me: { mute: true } }, { me: null }, []],
    // the others in my room
    ['someone joined', {}, { others: ['u2', 'u3'] }, ['biriGirdi']],
    ['someone left', { others: ['u2', 'u3'] }, {}, ['biriCikti']],
    ['one left as another came', {}, { others: ['u3'] }, ['biriGirdi', 'biriCikti']],
    ['others change while I am in no room', { room: '', me: null }, { room: '', me: null, others: ['u2', 'u3'] }, []],
  ])('%s', (_name, before, after, effects) => {
    expect(change(before, after)).toEqual(effects);
    expect(effectsToPlay(summarize(snapshot(before)), summarize(snapshot(after)))[0]).toBe(effects[0]);
  });
});

// Snapshots are dropped while the page is busy: the next one may carry many
// events. Each live event raises seq; a history load leaves it as it was.
describe('what plays from one snapshot to the next', () => {
  const m: Efekt[] = ['yeniMesaj'];
  it.each<[string, Shot, Shot, Efekt[]]>([
    // live messages from others in the open channel
    ['one added', {}, arrived, m],
    ['several added', {}, { messages: ids(1, 6), seq: 5 }, m],
    ['several added among other events', {}, { messages: ids(1, 4), seq: 40 }, m],
    ['several added while in no voice room', noRoom, { ...noRoom, messages: ids(1, 9), seq: 8 }, m],
    ['the first one of an empty channel', { messages: [] }, { messages: ['1'], seq: 2 }, m],
    ['the 200-message window sliding by one', { messages: ids(1, 200) }, { messages: ids(2, 201), seq: 2 }, m],
    ['the window sliding by 150', { messages: ids(1, 200) }, { messages: ids(151, 350), seq: 151 }, m],
    ['the window sliding past all it showed', { messages: ids(1, 200) }, { messages: ids(301, 500), seq: 301 }, m],
    ['my own message last, after one from someone else', {}, { messages: ['1', '2', '3', '4*'], seq: 3 }, m],
    ['a deletion beside a new message', { messages: newer }, { messages: ['1', '2', '4'], seq: 3 }, m],
    ['a deletion in the middle beside a new message', { messages: newer }, { messages: ['1', '3', '4'], seq: 3 }, m],
    // nothing new from others
    ['my own message last', {}, { messages: ['1', '2', '3*'], seq: 2 }, []],
    ['several of mine', {}, { messages: ['1', '2', '3*', '4*'], seq: 3 }, []],
    ['the last one deleted', { messages: newer }, { messages: ['1', '2'], seq: 2 }, []],
    ['an older one inserted before the last', {}, { messages: ['1', '1a', '2'], seq: 2 }, []],
    ['an older one moved to the end', { messages: newer }, { messages: ['2', '3', '1'], seq: 2 }, []],
    ['the window sliding onto the last one again', { messages: newer }, { messages: ['3', '3'], seq: 2 }, []],
    ['after switching channel', {}, { channel: 'c2', messages: ['7', '8'], seq: 2 }, []],
    ['switching to a channel whose last message is new to me',
      { channel: 'c2', messages: [] }, { channel: 'c1', messages: ['9'], seq: 2 }, []],
    // a history load brings older messages into the channel just opened
    ['a first history load of one', { messages: [] }, { messages: ['1'] }, []],
    ['a first history load of a hundred', { messages: [] }, { messages: ids(1, 100) }, []],
    ['a history load around a live message kept', { messages: ['100'] }, { messages: ids(1, 100) }, []],
    ['a history load beside another event', { messages: ['100'] }, { messages: ids(1, 100), seq: 2 }, []],
    ['a history load beside a live message', { messages: ['100'] }, { messages: ids(1, 101), seq: 2 }, m],
    ['a history load beside my own message', { messages: ['100'] }, { messages: [...ids(1, 100), '101*'], seq: 2 }, []],
    // the voice room: what one snapshot shows changed is heard
    ['a voice join and leave carried by one snapshot', {}, { others: ['u3'], seq: 3 }, ['biriGirdi', 'biriCikti']],
    ['several joined', {}, { others: ['u2', 'u3', 'u4'], seq: 3 }, ['biriGirdi']],
    ['someone joined and left again', {}, { seq: 3 }, []],
    ['a join, a leave and a message', {}, { others: ['u3'], messages: newer, seq: 3 }, ['biriGirdi', 'biriCikti', 'yeniMesaj']],
    // my own change comes first and alone, as one step of mine
    ['I joined as a message arrived', noRoom, arrived, ['sesKatildim']],
    ['I muted as someone joined', {}, { me: { mute: true }, others: ['u2', 'u3'], seq: 2 }, ['susturdum']],
  ])('%s', (_name, before, after, effects) => {
    expect(effectsToPlay(summarize(snapshot(before)), summarize(snapshot(after)))).toEqual(effects);
  });
});

describe('snapshots decoded against the one before, as the page decodes them', () => {
  it('a kept message list plays nothing, and the next new message still plays', () => {
    let decoded: DecodedSnapshot | null = null;
    const summaryOf = (shot: Shot) => {
      decoded = decodeStateMirrorReusing(snapshotBytes(shot), decoded);
      return summarize(decoded.mirror);
    };
    const first = summaryOf({ others: [] });
    const joined = summaryOf({ others: ['u2'] });
    expect(joined.messages).toBe(first.messages);
    expect(effectsOf(first, joined)).toEqual(['biriGirdi']);
    const came = summaryOf({ others: ['u2'], ...arrived });
    expect(effectsOf(joined, came)).toEqual(['yeniMesaj']);
    const again = summaryOf({ others: ['u2'], ...arrived });
    expect(effectsOf(came, again)).toEqual([]);
  });
});
