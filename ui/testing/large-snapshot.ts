// A snapshot of a large account, shaped like the core's: 100 servers, the
// active one with 300 channels in 20 categories, 5,000 members in 30 roles,
// 200 messages, 1,000 friends and a voice room of 20. For benchmarks and for
// tests that need many rows. Its parts are written once and shared between the
// snapshots asked for, so a test may ask for several without building each.
import { build, message, str, varint, type Part } from './protobuf';

const hash = (n: number) => Array.from({ length: 64 }, (_, i) => '0123456789abcdef'[(n * 7 + i * 13) % 16]).join('');
const image = (n: number) => `virazav://localhost/${hash(n)}`;

export interface LargeSnapshotOptions {
  /** Changes the text of the newest message, for a snapshot that differs in one row. */
  readonly lastMessage?: string;
  /** Members, 5,000 unless given. */
  readonly members?: number;
}

const memberRole = (i: number) => (i === 0 ? 'sahip' : i < 5 ? 'yonetici' : i < 30 ? 'moderator' : 'uye');
const member = (i: number): Part =>
  message(15, str(1, `u${i}`), str(2, `uye_${(i * 7919) % 5000}`), str(3, memberRole(i)), str(5, 'U'), varint(6, i === 0),
    ...(i % 2 === 0 ? [str(7, image(i))] : []), ...(i % 4 ? [str(8, '#ff3355'), str(9, `Rol ${i % 30}`)] : []),
    varint(10, i > 30), varint(11, i > 30), varint(12, i === 7 || i === 99));

const messageAuthor = (i: number) => ((800 + i) / 3) % 50 | 0;
const chatMessage = (i: number, content = `Mesaj metni numara ${800 + i}, biraz daha uzun bir satir`): Part => {
  const author = messageAuthor(i);
  return message(12, str(1, String(100800 + i)), str(2, `uye_${author}`), str(3, content), varint(4, author === 0),
    str(5, 'U'), varint(6, i % 3 !== 0), str(7, image(author)), str(8, `u${author}`), varint(9, true),
    varint(11, author !== 0), str(12, '#3355aa'), varint(13, true), varint(14, true));
};

interface Sections {
  /** Everything before the newest message. */
  readonly beforeLast: readonly Part[];
  readonly last: Part;
  /** The servers, between the messages and the members. */
  readonly servers: readonly Part[];
  /** Members in order; grown when a snapshot asks for more. */
  readonly members: Part[];
  /** Everything after the members. */
  readonly after: readonly Part[];
}

// Built on first use and shared: a snapshot differs from another only in its newest message and
// its member count, and parts are never changed once written.
let sections: Sections | null = null;

function buildSections(): Sections {
  const beforeLast: Part[] = [
    str(1, 'c0'), varint(2, true), varint(3, 5000), str(4, 'c5'), str(5, 'ben'),
    varint(6, 100), varint(7, 1290), varint(8, 1000), varint(9, 123456), varint(16, true), varint(17, true),
    varint(13, 1000),
  ];
  for (let i = 0; i < 300; i++) {
    const voice = i % 6 === 5;
    const members: Part[] = [];
    if (i === 5) {
      for (let v = 0; v < 20; v++) {
        members.push(message(6, str(1, `u${v * 13}`), str(2, `uye_${v}`), varint(3, v % 2 === 0), varint(5, v === 0)));
      }
    }
    beforeLast.push(
      message(11, str(1, `c${i}`), str(2, `kanal-${i}`), varint(3, i === 0), str(5, voice ? 'voice' : 'text'),
        ...members, str(9, `k${i % 20}`), varint(10, i % 4 === 0), varint(11, i % 4 === 0 ? 5 : 0)),
    );
  }
  for (let i = 0; i < 199; i++) beforeLast.push(chatMessage(i));
  const servers: Part[] = [];
  for (let i = 0; i < 100; i++) {
    servers.push(message(14, str(1, `s${i}`), str(2, `Sunucu ${i}`), varint(3, i === 0), str(4, 'S'), varint(5, i === 0 ? 300 : 10),
      ...(i % 3 ? [str(6, image(i))] : []), varint(7, i === 0), varint(8, i === 0), varint(9, i % 7 === 3)));
  }
  const members = Array.from({ length: 5000 }, (_, i) => member(i));
  const after: Part[] = [];
  for (let v = 0; v < 20; v++) {
    after.push(message(18, str(1, `u${v * 13}`), str(2, `uye_${v}`), varint(3, v % 2 === 0), varint(5, v === 0)));
  }
  for (let i = 0; i < 1000; i++) {
    const name = `${i % 2 ? 'Arkadas' : 'arkadas'}${i}`;
    after.push(message(24, str(1, `f${i}`), str(2, name), str(3, `${name}#${i}`), ...(i % 2 ? [str(4, image(i + 7))] : []),
      str(5, name[0]!.toUpperCase()), varint(6, i % 3 === 0), str(7, i % 10 === 0 ? 'incoming' : 'friend')));
  }
  for (let i = 0; i < 30; i++) after.push(message(27, str(1, `r${i}`), str(2, `Rol ${i}`), ...(i % 2 ? [str(3, '#ff3355')] : [])));
  for (let i = 0; i < 20; i++) after.push(message(28, str(1, `k${i}`), str(2, 'Kategori')));
  return { beforeLast, last: chatMessage(199), servers, members, after };
}

export function largeSnapshotParts(options: LargeSnapshotOptions = {}): Part[] {
  sections ??= buildSections();
  const { beforeLast, last, servers, members, after } = sections;
  const memberCount = options.members ?? 5000;
  for (let i = members.length; i < memberCount; i++) members.push(member(i));
  return [
    ...beforeLast,
    options.lastMessage === undefined ? last : chatMessage(199, options.lastMessage),
    ...servers,
    ...members.slice(0, memberCount),
    ...after,
  ];
}

export function largeSnapshot(options: LargeSnapshotOptions = {}): Uint8Array {
  return build(...largeSnapshotParts(options));
}
