import { describe, expect, it } from 'vitest';
import { effectOf, effectsOf, summarize, type Efekt } from './differences';
import { decodeStateMirrorReusing, type DecodedSnapshot } from '../codec';
import { snapshot, snapshotBytes, type Shot } from './snapshots';

const change = (before: Shot, after: Shot) => effectsOf(summarize(snapshot(before)), summarize(snapshot(after)));

// Not in a voice room; the channel has gained a third message.
const noRoom: Shot = { room: '', me: null, others: [] };
const newer = ['1', '2', '3'];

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
      lastMessage: { id: '7', isMine: true },
    });
  });

  it('knows no flags when I am not a participant and no last message when there are none', () => {
    const s = summarize(snapshot({ room: '', me: null, others: [], messages: [] }));
    expect(s.own).toBeNull();
    expect(s.lastMessage).toBeNull();
    expect(s.others.size).toBe(0);
  });
});

describe('nothing plays', () => {
  it('for the first snapshot', () => {
    expect(effectsOf(null, summarize(snapshot({ messages: ['9'] })))).toEqual([]);
  });

  it.each<[string, Shot, Shot]>([
    ['signed out before', { signedIn: false }, { room: '', messages: newer }],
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
    ['connection lost', {}, { connected: false, room: '', messages: newer }, ['baglantiKoptu']],
    ['connection back', { connected: false }, { others: [], messages: newer }, ['yenidenBaglandi']],
    // my room
    ['joined a room', noRoom, {}, ['sesKatildim']],
    ['moved to another room', {}, { room: 'v2' }, ['sesKatildim']],
    ['left the room', {}, noRoom, ['sesAyrildim']],
    ['joined while a message arrived', noRoom, { messages: newer }, ['sesKatildim', 'yeniMesaj']],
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
      { me: { mute: true, deaf: true, stream: true }, others: ['u3'], messages: newer },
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
    expect(effectOf(summarize(snapshot(before)), summarize(snapshot(after)))).toBe(effects[0] ?? null);
  });
});

describe('new message in the open channel', () => {
  it.each<[string, Shot, Shot, boolean]>([
    ['from someone else', {}, { messages: newer }, true],
    ['while in no voice room', noRoom, { ...noRoom, messages: newer }, true],
    ['the first one of an empty channel', { messages: [] }, { messages: ['1'] }, true],
    ['as the 200-message window slides', { messages: ids(1, 200) }, { messages: ids(2, 201) }, true],
    ['my own', {}, { messages: ['1', '2', '3*'] }, false],
    ['someone else\'s, then mine last', {}, { messages: ['1', '2', '3', '4*'] }, false],
    ['after switching channel', {}, { channel: 'c2', messages: ['7', '8'] }, false],
    ['switching to a channel whose last message is new to me',
      { channel: 'c2', messages: [] }, { channel: 'c1', messages: ['9'] }, false],
    ['an older one inserted before the last', {}, { messages: ['1', '1a', '2'] }, false],
    ['the last one deleted', { messages: newer }, {}, false],
    ['one at the end as another in the middle is deleted', { messages: newer }, { messages: ['1', '3', '4'] }, true],
    ['an older one moved to the end', { messages: newer }, { messages: ['2', '3', '1'] }, false],
    ['the window slides onto the last one again', { messages: ids(1, 3) }, { messages: ['3', '3'] }, false],
    // a history load brings a batch into the channel just opened
    ['a loaded history', { messages: [] }, { messages: ids(1, 100) }, false],
    ['a loaded history around kept messages', { messages: ['50'] }, { messages: ids(1, 100) }, false],
  ])('%s', (_name, before, after, plays) => {
    expect(change(before, after).includes('yeniMesaj')).toBe(plays);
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
    const arrived = summaryOf({ others: ['u2'], messages: newer });
    expect(effectsOf(joined, arrived)).toEqual(['yeniMesaj']);
    const again = summaryOf({ others: ['u2'], messages: newer });
    expect(effectsOf(arrived, again)).toEqual([]);
  });
});
