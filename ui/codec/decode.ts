// Hand-written readers for the core's records. Each starts from the record's
// defaults and overwrites what the bytes carry; unknown varint and
// length-delimited fields are skipped, an unknown fixed-width field ends the
// record. Field numbers are the core encoder's.
import type {
  ActiveNowItem,
  CategoryItem,
  ChannelItem,
  CorePacket,
  ErrorPacket,
  FriendItem,
  GatewayStatus,
  MemberItem,
  MessageItem,
  Mutable,
  Notice,
  ProfileCard,
  QuicSelfTest,
  RoleItem,
  ServerItem,
  StateMirror,
  VoiceParticipant,
  WebRtcSignal,
} from './records';
import { readText } from './text';
import { STOP, WIRE_BYTES, WIRE_VARINT, readMessage, readVarint, walkRun, type FieldVisitor, type Reader } from './wire';

const text = (reader: Reader, from: number, to: number) => readText(reader.bytes, from, to);

/** Reads a whole byte array as one message. */
function readAll<R>(bytes: Uint8Array, record: R, visit: FieldVisitor<R>, fixed64AsDouble = false): R {
  return readMessage({ bytes, pos: 0 }, 0, bytes.length, record, visit, fixed64AsDouble);
}

// The envelope's payload is a view of the envelope's bytes: the readers never
// write, so a copy would only cost time and memory.
export function decode(bytes: Uint8Array): CorePacket {
  return readAll(bytes, { type: 0, payload: bytes.subarray(0, 0), timestamp: 0 } as Mutable<CorePacket>, (r, field, wire, reader, a, b) => {
    if (wire === WIRE_VARINT) {
      if (field === 1) r.type = a;
      else if (field === 3) r.timestamp = a;
    } else if (field === 2) {
      r.payload = reader.bytes.subarray(a, b);
    }
  });
}

export function decodeError(bytes: Uint8Array): ErrorPacket {
  const r: Mutable<ErrorPacket> = { code: 0, message: '', sourceType: 0, serverCode: '' };
  return readAll(bytes, r, (r, field, wire, reader, a, b) => {
    if (wire === WIRE_VARINT) {
      if (field === 1) r.code = a;
      else if (field === 3) r.sourceType = a;
    } else if (field === 2) r.message = text(reader, a, b);
    else if (field === 4) r.serverCode = text(reader, a, b);
  });
}

const visitServer: FieldVisitor<Mutable<ServerItem>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    if (field === 1) r.id = text(reader, a, b);
    else if (field === 2) r.name = text(reader, a, b);
    else if (field === 4) r.initial = text(reader, a, b);
    else if (field === 6) r.icon = text(reader, a, b);
    return;
  }
  switch (field) {
    case 3: r.isActive = a !== 0; break;
    case 5: r.channelCount = a; break;
    case 7: r.canManage = a !== 0; break;
    case 8: r.isOwner = a !== 0; break;
    case 9: r.unread = a !== 0; break;
    case 10: r.muted = a !== 0; break;
  }
};

function readServerItem(reader: Reader, from: number, to: number): ServerItem {
  const r: Mutable<ServerItem> = {
    id: '', name: '', isActive: false, initial: '?', channelCount: 0, icon: '',
    canManage: false, isOwner: false, unread: false, muted: false,
  };
  return readMessage(reader, from, to, r, visitServer);
}

const visitVoiceParticipant: FieldVisitor<Mutable<VoiceParticipant>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    if (field === 1) r.userId = text(reader, a, b);
    else if (field === 2) r.username = text(reader, a, b);
    else if (field === 6) r.avatar = text(reader, a, b);
    return;
  }
  switch (field) {
    case 3: r.selfMute = a !== 0; break;
    case 4: r.selfDeaf = a !== 0; break;
    case 5: r.isMe = a !== 0; break;
    case 7: r.selfVideo = a !== 0; break;
    case 8: r.selfStream = a !== 0; break;
  }
};

function readVoiceParticipant(reader: Reader, from: number, to: number): VoiceParticipant {
  const r: Mutable<VoiceParticipant> = {
    userId: '', username: '', selfMute: false, selfDeaf: false, isMe: false, avatar: '',
    selfVideo: false, selfStream: false,
  };
  return readMessage(reader, from, to, r, visitVoiceParticipant);
}

const visitChannel: FieldVisitor<Mutable<ChannelItem>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    switch (field) {
      case 1: r.id = text(reader, a, b); break;
      case 2: r.name = text(reader, a, b); break;
      case 5: r.kind = text(reader, a, b); break;
      case 6: r.voiceMembers.push(readVoiceParticipant(reader, a, b)); break;
      case 7: r.avatar = text(reader, a, b); break;
      case 9: r.categoryId = text(reader, a, b); break;
    }
    return;
  }
  switch (field) {
    case 3: r.isActive = a !== 0; break;
    case 4: r.messageCount = a; break;
    case 8: r.online = a !== 0; break;
    case 10: r.unread = a !== 0; break;
    case 11: r.unreadCount = a; break;
    case 12: r.muted = a !== 0; break;
  }
};

function readChannelItem(reader: Reader, from: number, to: number): ChannelItem {
  const r: Mutable<ChannelItem> = {
    id: '', name: '', isActive: false, messageCount: 0, kind: 'text', voiceMembers: [],
    avatar: '', online: false, categoryId: '', unread: false, unreadCount: 0, muted: false,
  };
  return readMessage(reader, from, to, r, visitChannel);
}

const visitMessage: FieldVisitor<Mutable<MessageItem>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    switch (field) {
      case 1: r.id = text(reader, a, b); break;
      case 2: r.authorLabel = text(reader, a, b); break;
      case 3: r.content = text(reader, a, b); break;
      case 5: r.initial = text(reader, a, b); break;
      case 7: r.avatar = text(reader, a, b); break;
      case 8: r.authorId = text(reader, a, b); break;
      case 12: r.authorColor = text(reader, a, b); break;
    }
    return;
  }
  switch (field) {
    case 4: r.isMine = a !== 0; break;
    case 6: r.grouped = a !== 0; break;
    case 9: r.canDelete = a !== 0; break;
    case 10: r.deleteNeedsReason = a !== 0; break;
    case 11: r.canReport = a !== 0; break;
    case 13: r.canKickAuthor = a !== 0; break;
    case 14: r.canBanAuthor = a !== 0; break;
    case 15: r.authorBlocked = a !== 0; break;
  }
};

function readMessageItem(reader: Reader, from: number, to: number): MessageItem {
  const r: Mutable<MessageItem> = {
    id: '', authorLabel: '', content: '', isMine: false, initial: '?', grouped: false,
    avatar: '', authorId: '', canDelete: false, deleteNeedsReason: false, canReport: false,
    authorColor: '', canKickAuthor: false, canBanAuthor: false, authorBlocked: false,
  };
  return readMessage(reader, from, to, r, visitMessage);
}

const visitMember: FieldVisitor<Mutable<MemberItem>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    switch (field) {
      case 1: r.id = text(reader, a, b); break;
      case 2: r.username = text(reader, a, b); break;
      case 3: r.roleLabel = text(reader, a, b); break;
      case 5: r.initial = text(reader, a, b); break;
      case 7: r.avatar = text(reader, a, b); break;
      case 8: r.color = text(reader, a, b); break;
      case 9: r.group = text(reader, a, b); break;
    }
    return;
  }
  switch (field) {
    case 4: r.isGuest = a !== 0; break;
    case 6: r.isMe = a !== 0; break;
    case 10: r.canKick = a !== 0; break;
    case 11: r.canBan = a !== 0; break;
    case 12: r.blocked = a !== 0; break;
  }
};

function readMemberItem(reader: Reader, from: number, to: number): MemberItem {
  const r: Mutable<MemberItem> = {
    id: '', username: '', roleLabel: '', isGuest: false, initial: '?', isMe: false,
    avatar: '', color: '', group: '', canKick: false, canBan: false, blocked: false,
  };
  return readMessage(reader, from, to, r, visitMember);
}

// Roles and categories hold only texts: the first field of another wire type
// ends the record.
const visitRole: FieldVisitor<Mutable<RoleItem>> = (r, field, wire, reader, a, b) => {
  if (wire !== WIRE_BYTES) return STOP;
  if (field === 1) r.id = text(reader, a, b);
  else if (field === 2) r.name = text(reader, a, b);
  else if (field === 3) r.color = text(reader, a, b);
};

function readRoleItem(reader: Reader, from: number, to: number): RoleItem {
  return readMessage(reader, from, to, { id: '', name: '', color: '' }, visitRole);
}

const visitCategory: FieldVisitor<Mutable<CategoryItem>> = (r, field, wire, reader, a, b) => {
  if (wire !== WIRE_BYTES) return STOP;
  if (field === 1) r.id = text(reader, a, b);
  else if (field === 2) r.name = text(reader, a, b);
};

function readCategoryItem(reader: Reader, from: number, to: number): CategoryItem {
  return readMessage(reader, from, to, { id: '', name: '' }, visitCategory);
}

const visitProfileCard: FieldVisitor<Mutable<ProfileCard>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_BYTES) {
    switch (field) {
      case 1: r.userId = text(reader, a, b); break;
      case 2: r.username = text(reader, a, b); break;
      case 3: r.avatar = text(reader, a, b); break;
      case 4: r.banner = text(reader, a, b); break;
      case 5: r.bio = text(reader, a, b); break;
      case 6: r.roleLabel = text(reader, a, b); break;
      case 7: r.joined = text(reader, a, b); break;
      case 9: r.initial = text(reader, a, b); break;
      case 13: r.handle = text(reader, a, b); break;
      case 16: r.roles.push(readRoleItem(reader, a, b)); break;
      case 17: r.rank = text(reader, a, b); break;
      case 18: r.rankOptions.push(text(reader, a, b)); break;
    }
    return;
  }
  switch (field) {
    case 8: r.isMe = a !== 0; break;
    case 10: r.canKick = a !== 0; break;
    case 11: r.canBan = a !== 0; break;
    case 12: r.canReport = a !== 0; break;
    case 14: r.canTimeout = a !== 0; break;
    case 15: r.timeoutUntilMs = a; break;
    case 19: r.canTransfer = a !== 0; break;
    case 20: r.canAssignRoles = a !== 0; break;
    case 21: r.blocked = a !== 0; break;
  }
};

function readProfileCard(reader: Reader, from: number, to: number): ProfileCard {
  const r: Mutable<ProfileCard> = {
    userId: '', username: '', avatar: '', banner: '', bio: '', roleLabel: '', joined: '',
    isMe: false, initial: '?', canKick: false, canBan: false, canReport: false, handle: '',
    canTimeout: false, timeoutUntilMs: 0, roles: [], rank: '', rankOptions: [],
    canTransfer: false, canAssignRoles: false, blocked: false,
  };
  return readMessage(reader, from, to, r, visitProfileCard);
}

const visitNotice: FieldVisitor<Mutable<Notice>> = (r, field, wire, reader, a, b) => {
  if (wire !== WIRE_BYTES) return;
  if (field === 1) r.id = text(reader, a, b);
  else if (field === 2) r.kind = text(reader, a, b);
  else if (field === 3) r.body = text(reader, a, b);
  else if (field === 4) r.created = text(reader, a, b);
};

function readNotice(reader: Reader, from: number, to: number): Notice {
  return readMessage(reader, from, to, { id: '', kind: '', body: '', created: '' }, visitNotice);
}

const visitFriend: FieldVisitor<Mutable<FriendItem>> = (r, field, wire, reader, a, b) => {
  if (wire !== WIRE_BYTES) {
    if (field === 6) r.online = a !== 0;
    return;
  }
  switch (field) {
    case 1: r.userId = text(reader, a, b); break;
    case 2: r.displayName = text(reader, a, b); break;
    case 3: r.handle = text(reader, a, b); break;
    case 4: r.avatar = text(reader, a, b); break;
    case 5: r.initial = text(reader, a, b); break;
    case 7: r.relation = text(reader, a, b); break;
  }
};

function readFriendItem(reader: Reader, from: number, to: number): FriendItem {
  const r: Mutable<FriendItem> = {
    userId: '', displayName: '', handle: '', avatar: '', initial: '', online: false,
    relation: 'friend',
  };
  return readMessage(reader, from, to, r, visitFriend);
}

const visitActiveNow: FieldVisitor<Mutable<ActiveNowItem>> = (r, field, wire, reader, a, b) => {
  if (wire !== WIRE_BYTES) {
    if (field === 8) r.roomSize = a;
    return;
  }
  switch (field) {
    case 1: r.userId = text(reader, a, b); break;
    case 2: r.displayName = text(reader, a, b); break;
    case 3: r.avatar = text(reader, a, b); break;
    case 4: r.initial = text(reader, a, b); break;
    case 5: r.channelId = text(reader, a, b); break;
    case 6: r.channelName = text(reader, a, b); break;
    case 7: r.serverName = text(reader, a, b); break;
  }
};

function readActiveNowItem(reader: Reader, from: number, to: number): ActiveNowItem {
  const r: Mutable<ActiveNowItem> = {
    userId: '', displayName: '', avatar: '', initial: '', channelId: '', channelName: '',
    serverName: '', roomSize: 0,
  };
  return readMessage(reader, from, to, r, visitActiveNow);
}

export function emptyStateMirror(): StateMirror {
  return newStateMirror();
}

function newStateMirror(): Mutable<StateMirror> {
  return {
    activeChannelId: '', isConnected: false, userCount: 0, activeVoiceRoomId: '', username: '',
    serverCount: 0, channelCount: 0, messageCount: 0, lastSeq: 0, persistedMessages: 0,
    channels: [], messages: [], activeChannelTotal: 0, servers: [], members: [],
    isAuthenticated: false, hasSavedSession: false, voiceParticipants: [], profileCard: null,
    myProfile: null, notices: [], autoLogin: '', homeActive: false, friends: [],
    friendsOpen: false, myTimeoutUntilMs: 0, roles: [], categories: [], dmUnread: 0,
    warning: '', warningAtMs: 0, activeNow: [], loginUnsaved: false, tokenKeysProblem: '',
  };
}

/** Reads one nested record from the bytes of its content. */
export type RecordReader = (reader: Reader, from: number, to: number) => unknown;

/**
 * Reads a run of one nested field's records: the record whose key `key`
 * starts at `at` and those right after it with the same key (a repeated field
 * is written as one such run). Leaves `reader.pos` where the run ends and
 * returns its records in order. The returned array is never changed later.
 */
export type RunReader = (
  field: number,
  key: number,
  read: RecordReader,
  reader: Reader,
  at: number,
  end: number,
) => readonly unknown[];

const readFreshRun: RunReader = (_field, key, read, reader, at, end) => {
  const values: unknown[] = [];
  const stop = walkRun(reader.bytes, at, end, key, (from, to) => values.push(read(reader, from, to)));
  reader.pos = stop;
  return values;
};

type MirrorList = 'channels' | 'messages' | 'servers' | 'members' | 'voiceParticipants' | 'notices' | 'friends' | 'roles' | 'categories' | 'activeNow';

// A later run of the same field adds to the list; an array a run returned is never changed.
const toList = (name: MirrorList) => (r: Mutable<StateMirror>, values: readonly unknown[]) => {
  const list = r[name] as unknown[];
  (r as Record<MirrorList, unknown>)[name] = list.length === 0 ? values : list.concat(values);
};

/** The snapshot's nested fields: how a record is read and where the records of a run go. */
const NESTED: Readonly<Record<number, { read: RecordReader; take: (r: Mutable<StateMirror>, values: readonly unknown[]) => void }>> = {
  11: { read: readChannelItem, take: toList('channels') },
  12: { read: readMessageItem, take: toList('messages') },
  14: { read: readServerItem, take: toList('servers') },
  15: { read: readMemberItem, take: toList('members') },
  18: { read: readVoiceParticipant, take: toList('voiceParticipants') },
  19: { read: readProfileCard, take: (r, values) => { r.profileCard = values[values.length - 1] as ProfileCard; } },
  20: { read: readProfileCard, take: (r, values) => { r.myProfile = values[values.length - 1] as ProfileCard; } },
  21: { read: readNotice, take: toList('notices') },
  24: { read: readFriendItem, take: toList('friends') },
  27: { read: readRoleItem, take: toList('roles') },
  28: { read: readCategoryItem, take: toList('categories') },
  32: { read: readActiveNowItem, take: toList('activeNow') },
};

const visitStateMirror: FieldVisitor<Mutable<StateMirror>> = (r, field, wire, reader, a, b) => {
  if (wire === WIRE_VARINT) {
    switch (field) {
      case 2: r.isConnected = a !== 0; break;
      case 3: r.userCount = a; break;
      case 6: r.serverCount = a; break;
      case 7: r.channelCount = a; break;
      case 8: r.messageCount = a; break;
      case 9: r.lastSeq = a; break;
      case 10: r.persistedMessages = a; break;
      case 13: r.activeChannelTotal = a; break;
      case 16: r.isAuthenticated = a !== 0; break;
      case 17: r.hasSavedSession = a !== 0; break;
      case 23: r.homeActive = a !== 0; break;
      case 25: r.friendsOpen = a !== 0; break;
      case 26: r.myTimeoutUntilMs = a; break;
      case 29: r.dmUnread = a; break;
      case 31: r.warningAtMs = a; break;
      case 33: r.loginUnsaved = a !== 0; break;
    }
    return;
  }
  switch (field) {
    case 1: r.activeChannelId = text(reader, a, b); break;
    case 4: r.activeVoiceRoomId = text(reader, a, b); break;
    case 5: r.username = text(reader, a, b); break;
    case 22: r.autoLogin = text(reader, a, b); break;
    case 30: r.warning = text(reader, a, b); break;
    case 34: r.tokenKeysProblem = text(reader, a, b); break;
  }
};

/**
 * Reads a snapshot; `runs` decides how each run of nested records is made
 * (the state channel takes unchanged ones from the previous snapshot). Fields
 * are walked as readMessage walks them; a nested field's run is handed over
 * whole, so that a run like the previous one can be taken over at once.
 */
export function readStateMirror(bytes: Uint8Array, runs: RunReader = readFreshRun): Mutable<StateMirror> {
  const r = newStateMirror();
  const reader: Reader = { bytes, pos: 0 };
  const end = bytes.length;
  while (reader.pos < end) {
    const at = reader.pos;
    const key = readVarint(reader, end);
    const field = Math.floor(key / 8);
    const wire = key % 8;
    if (wire === WIRE_VARINT) {
      visitStateMirror(r, field, wire, reader, readVarint(reader, end), 0);
    } else if (wire === WIRE_BYTES) {
      const nested = NESTED[field];
      if (nested) {
        nested.take(r, runs(field, key, nested.read, reader, at, end));
        continue;
      }
      const length = readVarint(reader, end);
      const from = reader.pos;
      const next = from + length;
      visitStateMirror(r, field, wire, reader, from, next < end ? next : end);
      reader.pos = next;
    } else {
      break;
    }
  }
  return r;
}

export function decodeStateMirror(bytes: Uint8Array): StateMirror {
  return readStateMirror(bytes);
}

export function decodeWebRtcSignal(bytes: Uint8Array): WebRtcSignal {
  const r: Mutable<WebRtcSignal> = { peerUserId: '', kind: '', data: '' };
  return readAll(bytes, r, (r, field, wire, reader, a, b) => {
    if (wire !== WIRE_BYTES) return;
    if (field === 1) r.peerUserId = text(reader, a, b);
    else if (field === 2) r.kind = text(reader, a, b);
    else if (field === 3) r.data = text(reader, a, b);
  });
}

export function decodeGatewayStatus(bytes: Uint8Array): GatewayStatus {
  const r: Mutable<GatewayStatus> = {
    connected: false, userId: '', username: '', serverCount: 0, heartbeatIntervalMs: 0,
    streamId: '', eventsReceived: 0, replayed: 0, resumed: false,
  };
  return readAll(bytes, r, (r, field, wire, reader, a, b) => {
    if (wire === WIRE_BYTES) {
      if (field === 2) r.userId = text(reader, a, b);
      else if (field === 3) r.username = text(reader, a, b);
      else if (field === 6) r.streamId = text(reader, a, b);
      return;
    }
    switch (field) {
      case 1: r.connected = a !== 0; break;
      case 4: r.serverCount = a; break;
      case 5: r.heartbeatIntervalMs = a; break;
      case 7: r.eventsReceived = a; break;
      case 8: r.replayed = a; break;
      case 9: r.resumed = a !== 0; break;
    }
  });
}

/** Throws a RangeError when a double is cut short; nothing else throws. */
export function decodeQuicSelfTest(bytes: Uint8Array): QuicSelfTest {
  const r: Mutable<QuicSelfTest> = { handshakeMs: 0, roundTripMs: 0, bytesEchoed: 0, serverAddr: '' };
  return readAll(
    bytes,
    r,
    (r, field, wire, reader, a, b) => {
      if (wire === WIRE_BYTES) {
        if (field === 4) r.serverAddr = text(reader, a, b);
      } else if (field === 1) r.handshakeMs = a;
      else if (field === 2) r.roundTripMs = a;
      else if (field === 3 && wire === WIRE_VARINT) r.bytesEchoed = a;
    },
    true,
  );
}
