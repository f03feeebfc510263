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
import {
  STOP,
  WIRE_BYTES,
  WIRE_FIXED64,
  WIRE_VARINT,
  decodeText,
  readFields,
  type FieldValue,
} from './wire';

function text(v: FieldValue): string | undefined {
  return v.wire === WIRE_BYTES ? decodeText(v.value) : undefined;
}

function num(v: FieldValue): number | undefined {
  return v.wire === WIRE_VARINT ? v.value : undefined;
}

function flag(v: FieldValue): boolean | undefined {
  return v.wire === WIRE_VARINT ? v.value !== 0 : undefined;
}

function nested(v: FieldValue): Uint8Array | undefined {
  return v.wire === WIRE_BYTES ? v.value : undefined;
}

export function decode(bytes: Uint8Array): CorePacket {
  let type = 0;
  let payload = new Uint8Array(0);
  let timestamp = 0;
  readFields(bytes, (field, v) => {
    if (field === 1) type = num(v) ?? type;
    else if (field === 2 && v.wire === WIRE_BYTES) payload = v.value.slice();
    else if (field === 3) timestamp = num(v) ?? timestamp;
  });
  return { type, payload, timestamp };
}

export function decodeError(bytes: Uint8Array): ErrorPacket {
  const r: Mutable<ErrorPacket> = { code: 0, message: '', sourceType: 0, serverCode: '' };
  readFields(bytes, (field, v) => {
    if (field === 1) r.code = num(v) ?? r.code;
    else if (field === 2) r.message = text(v) ?? r.message;
    else if (field === 3) r.sourceType = num(v) ?? r.sourceType;
    else if (field === 4) r.serverCode = text(v) ?? r.serverCode;
  });
  return r;
}

function decodeServerItem(bytes: Uint8Array): ServerItem {
  const r: Mutable<ServerItem> = {
    id: '', name: '', isActive: false, initial: '?', channelCount: 0, icon: '',
    canManage: false, isOwner: false, unread: false, muted: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.id = text(v) ?? r.id; break;
      case 2: r.name = text(v) ?? r.name; break;
      case 3: r.isActive = flag(v) ?? r.isActive; break;
      case 4: r.initial = text(v) ?? r.initial; break;
      case 5: r.channelCount = num(v) ?? r.channelCount; break;
      case 6: r.icon = text(v) ?? r.icon; break;
      case 7: r.canManage = flag(v) ?? r.canManage; break;
      case 8: r.isOwner = flag(v) ?? r.isOwner; break;
      case 9: r.unread = flag(v) ?? r.unread; break;
      case 10: r.muted = flag(v) ?? r.muted; break;
    }
  });
  return r;
}

function decodeVoiceParticipant(bytes: Uint8Array): VoiceParticipant {
  const r: Mutable<VoiceParticipant> = {
    userId: '', username: '', selfMute: false, selfDeaf: false, isMe: false, avatar: '',
    selfVideo: false, selfStream: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.userId = text(v) ?? r.userId; break;
      case 2: r.username = text(v) ?? r.username; break;
      case 3: r.selfMute = flag(v) ?? r.selfMute; break;
      case 4: r.selfDeaf = flag(v) ?? r.selfDeaf; break;
      case 5: r.isMe = flag(v) ?? r.isMe; break;
      case 6: r.avatar = text(v) ?? r.avatar; break;
      case 7: r.selfVideo = flag(v) ?? r.selfVideo; break;
      case 8: r.selfStream = flag(v) ?? r.selfStream; break;
    }
  });
  return r;
}

function decodeChannelItem(bytes: Uint8Array): ChannelItem {
  const r: Mutable<ChannelItem> = {
    id: '', name: '', isActive: false, messageCount: 0, kind: 'text', voiceMembers: [],
    avatar: '', online: false, categoryId: '', unread: false, unreadCount: 0, muted: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.id = text(v) ?? r.id; break;
      case 2: r.name = text(v) ?? r.name; break;
      case 3: r.isActive = flag(v) ?? r.isActive; break;
      case 4: r.messageCount = num(v) ?? r.messageCount; break;
      case 5: r.kind = text(v) ?? r.kind; break;
      case 6: {
        const b = nested(v);
        if (b) r.voiceMembers.push(decodeVoiceParticipant(b));
        break;
      }
      case 7: r.avatar = text(v) ?? r.avatar; break;
      case 8: r.online = flag(v) ?? r.online; break;
      case 9: r.categoryId = text(v) ?? r.categoryId; break;
      case 10: r.unread = flag(v) ?? r.unread; break;
      case 11: r.unreadCount = num(v) ?? r.unreadCount; break;
      case 12: r.muted = flag(v) ?? r.muted; break;
    }
  });
  return r;
}

function decodeMessageItem(bytes: Uint8Array): MessageItem {
  const r: Mutable<MessageItem> = {
    id: '', authorLabel: '', content: '', isMine: false, initial: '?', grouped: false,
    avatar: '', authorId: '', canDelete: false, deleteNeedsReason: false, canReport: false,
    authorColor: '', canKickAuthor: false, canBanAuthor: false, authorBlocked: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.id = text(v) ?? r.id; break;
      case 2: r.authorLabel = text(v) ?? r.authorLabel; break;
      case 3: r.content = text(v) ?? r.content; break;
      case 4: r.isMine = flag(v) ?? r.isMine; break;
      case 5: r.initial = text(v) ?? r.initial; break;
      case 6: r.grouped = flag(v) ?? r.grouped; break;
      case 7: r.avatar = text(v) ?? r.avatar; break;
      case 8: r.authorId = text(v) ?? r.authorId; break;
      case 9: r.canDelete = flag(v) ?? r.canDelete; break;
      case 10: r.deleteNeedsReason = flag(v) ?? r.deleteNeedsReason; break;
      case 11: r.canReport = flag(v) ?? r.canReport; break;
      case 12: r.authorColor = text(v) ?? r.authorColor; break;
      case 13: r.canKickAuthor = flag(v) ?? r.canKickAuthor; break;
      case 14: r.canBanAuthor = flag(v) ?? r.canBanAuthor; break;
      case 15: r.authorBlocked = flag(v) ?? r.authorBlocked; break;
    }
  });
  return r;
}

function decodeMemberItem(bytes: Uint8Array): MemberItem {
  const r: Mutable<MemberItem> = {
    id: '', username: '', roleLabel: '', isGuest: false, initial: '?', isMe: false,
    avatar: '', color: '', group: '', canKick: false, canBan: false, blocked: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.id = text(v) ?? r.id; break;
      case 2: r.username = text(v) ?? r.username; break;
      case 3: r.roleLabel = text(v) ?? r.roleLabel; break;
      case 4: r.isGuest = flag(v) ?? r.isGuest; break;
      case 5: r.initial = text(v) ?? r.initial; break;
      case 6: r.isMe = flag(v) ?? r.isMe; break;
      case 7: r.avatar = text(v) ?? r.avatar; break;
      case 8: r.color = text(v) ?? r.color; break;
      case 9: r.group = text(v) ?? r.group; break;
      case 10: r.canKick = flag(v) ?? r.canKick; break;
      case 11: r.canBan = flag(v) ?? r.canBan; break;
      case 12: r.blocked = flag(v) ?? r.blocked; break;
    }
  });
  return r;
}

// Roles and categories hold only texts: the first field of another wire type
// ends the record.
function decodeRoleItem(bytes: Uint8Array): RoleItem {
  const r: Mutable<RoleItem> = { id: '', name: '', color: '' };
  readFields(bytes, (field, v) => {
    if (v.wire !== WIRE_BYTES) return STOP;
    const value = decodeText(v.value);
    if (field === 1) r.id = value;
    else if (field === 2) r.name = value;
    else if (field === 3) r.color = value;
  });
  return r;
}

function decodeCategoryItem(bytes: Uint8Array): CategoryItem {
  const r: Mutable<CategoryItem> = { id: '', name: '' };
  readFields(bytes, (field, v) => {
    if (v.wire !== WIRE_BYTES) return STOP;
    const value = decodeText(v.value);
    if (field === 1) r.id = value;
    else if (field === 2) r.name = value;
  });
  return r;
}

function decodeProfileCard(bytes: Uint8Array): ProfileCard {
  const r: Mutable<ProfileCard> = {
    userId: '', username: '', avatar: '', banner: '', bio: '', roleLabel: '', joined: '',
    isMe: false, initial: '?', canKick: false, canBan: false, canReport: false, handle: '',
    canTimeout: false, timeoutUntilMs: 0, roles: [], rank: '', rankOptions: [],
    canTransfer: false, canAssignRoles: false, blocked: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.userId = text(v) ?? r.userId; break;
      case 2: r.username = text(v) ?? r.username; break;
      case 3: r.avatar = text(v) ?? r.avatar; break;
      case 4: r.banner = text(v) ?? r.banner; break;
      case 5: r.bio = text(v) ?? r.bio; break;
      case 6: r.roleLabel = text(v) ?? r.roleLabel; break;
      case 7: r.joined = text(v) ?? r.joined; break;
      case 8: r.isMe = flag(v) ?? r.isMe; break;
      case 9: r.initial = text(v) ?? r.initial; break;
      case 10: r.canKick = flag(v) ?? r.canKick; break;
      case 11: r.canBan = flag(v) ?? r.canBan; break;
      case 12: r.canReport = flag(v) ?? r.canReport; break;
      case 13: r.handle = text(v) ?? r.handle; break;
      case 14: r.canTimeout = flag(v) ?? r.canTimeout; break;
      case 15: r.timeoutUntilMs = num(v) ?? r.timeoutUntilMs; break;
      case 16: {
        const b = nested(v);
        if (b) r.roles.push(decodeRoleItem(b));
        break;
      }
      case 17: r.rank = text(v) ?? r.rank; break;
      case 18: {
        const option = text(v);
        if (option !== undefined) r.rankOptions.push(option);
        break;
      }
      case 19: r.canTransfer = flag(v) ?? r.canTransfer; break;
      case 20: r.canAssignRoles = flag(v) ?? r.canAssignRoles; break;
      case 21: r.blocked = flag(v) ?? r.blocked; break;
    }
  });
  return r;
}

function decodeNotice(bytes: Uint8Array): Notice {
  const r: Mutable<Notice> = { id: '', kind: '', body: '', created: '' };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.id = text(v) ?? r.id; break;
      case 2: r.kind = text(v) ?? r.kind; break;
      case 3: r.body = text(v) ?? r.body; break;
      case 4: r.created = text(v) ?? r.created; break;
    }
  });
  return r;
}

function decodeFriendItem(bytes: Uint8Array): FriendItem {
  const r: Mutable<FriendItem> = {
    userId: '', displayName: '', handle: '', avatar: '', initial: '', online: false,
    relation: 'friend',
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.userId = text(v) ?? r.userId; break;
      case 2: r.displayName = text(v) ?? r.displayName; break;
      case 3: r.handle = text(v) ?? r.handle; break;
      case 4: r.avatar = text(v) ?? r.avatar; break;
      case 5: r.initial = text(v) ?? r.initial; break;
      case 6: r.online = flag(v) ?? r.online; break;
      case 7: r.relation = text(v) ?? r.relation; break;
    }
  });
  return r;
}

function decodeActiveNowItem(bytes: Uint8Array): ActiveNowItem {
  const r: Mutable<ActiveNowItem> = {
    userId: '', displayName: '', avatar: '', initial: '', channelId: '', channelName: '',
    serverName: '', roomSize: 0,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.userId = text(v) ?? r.userId; break;
      case 2: r.displayName = text(v) ?? r.displayName; break;
      case 3: r.avatar = text(v) ?? r.avatar; break;
      case 4: r.initial = text(v) ?? r.initial; break;
      case 5: r.channelId = text(v) ?? r.channelId; break;
      case 6: r.channelName = text(v) ?? r.channelName; break;
      case 7: r.serverName = text(v) ?? r.serverName; break;
      case 8: r.roomSize = num(v) ?? r.roomSize; break;
    }
  });
  return r;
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
    warning: '', warningAtMs: 0, activeNow: [],
  };
}

export function decodeStateMirror(bytes: Uint8Array): StateMirror {
  const r = newStateMirror();
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.activeChannelId = text(v) ?? r.activeChannelId; break;
      case 2: r.isConnected = flag(v) ?? r.isConnected; break;
      case 3: r.userCount = num(v) ?? r.userCount; break;
      case 4: r.activeVoiceRoomId = text(v) ?? r.activeVoiceRoomId; break;
      case 5: r.username = text(v) ?? r.username; break;
      case 6: r.serverCount = num(v) ?? r.serverCount; break;
      case 7: r.channelCount = num(v) ?? r.channelCount; break;
      case 8: r.messageCount = num(v) ?? r.messageCount; break;
      case 9: r.lastSeq = num(v) ?? r.lastSeq; break;
      case 10: r.persistedMessages = num(v) ?? r.persistedMessages; break;
      case 13: r.activeChannelTotal = num(v) ?? r.activeChannelTotal; break;
      case 16: r.isAuthenticated = flag(v) ?? r.isAuthenticated; break;
      case 17: r.hasSavedSession = flag(v) ?? r.hasSavedSession; break;
      case 22: r.autoLogin = text(v) ?? r.autoLogin; break;
      case 23: r.homeActive = flag(v) ?? r.homeActive; break;
      case 25: r.friendsOpen = flag(v) ?? r.friendsOpen; break;
      case 26: r.myTimeoutUntilMs = num(v) ?? r.myTimeoutUntilMs; break;
      case 29: r.dmUnread = num(v) ?? r.dmUnread; break;
      case 30: r.warning = text(v) ?? r.warning; break;
      case 31: r.warningAtMs = num(v) ?? r.warningAtMs; break;
      default: {
        const b = nested(v);
        if (!b) break;
        switch (field) {
          case 11: r.channels.push(decodeChannelItem(b)); break;
          case 12: r.messages.push(decodeMessageItem(b)); break;
          case 14: r.servers.push(decodeServerItem(b)); break;
          case 15: r.members.push(decodeMemberItem(b)); break;
          case 18: r.voiceParticipants.push(decodeVoiceParticipant(b)); break;
          case 19: r.profileCard = decodeProfileCard(b); break;
          case 20: r.myProfile = decodeProfileCard(b); break;
          case 21: r.notices.push(decodeNotice(b)); break;
          case 24: r.friends.push(decodeFriendItem(b)); break;
          case 27: r.roles.push(decodeRoleItem(b)); break;
          case 28: r.categories.push(decodeCategoryItem(b)); break;
          case 32: r.activeNow.push(decodeActiveNowItem(b)); break;
        }
      }
    }
  });
  return r;
}

export function decodeWebRtcSignal(bytes: Uint8Array): WebRtcSignal {
  const r: Mutable<WebRtcSignal> = { peerUserId: '', kind: '', data: '' };
  readFields(bytes, (field, v) => {
    if (field === 1) r.peerUserId = text(v) ?? r.peerUserId;
    else if (field === 2) r.kind = text(v) ?? r.kind;
    else if (field === 3) r.data = text(v) ?? r.data;
  });
  return r;
}

export function decodeGatewayStatus(bytes: Uint8Array): GatewayStatus {
  const r: Mutable<GatewayStatus> = {
    connected: false, userId: '', username: '', serverCount: 0, heartbeatIntervalMs: 0,
    streamId: '', eventsReceived: 0, replayed: 0, resumed: false,
  };
  readFields(bytes, (field, v) => {
    switch (field) {
      case 1: r.connected = flag(v) ?? r.connected; break;
      case 2: r.userId = text(v) ?? r.userId; break;
      case 3: r.username = text(v) ?? r.username; break;
      case 4: r.serverCount = num(v) ?? r.serverCount; break;
      case 5: r.heartbeatIntervalMs = num(v) ?? r.heartbeatIntervalMs; break;
      case 6: r.streamId = text(v) ?? r.streamId; break;
      case 7: r.eventsReceived = num(v) ?? r.eventsReceived; break;
      case 8: r.replayed = num(v) ?? r.replayed; break;
      case 9: r.resumed = flag(v) ?? r.resumed; break;
    }
  });
  return r;
}

/** Throws a RangeError when a double is cut short; nothing else throws. */
export function decodeQuicSelfTest(bytes: Uint8Array): QuicSelfTest {
  const r: Mutable<QuicSelfTest> = { handshakeMs: 0, roundTripMs: 0, bytesEchoed: 0, serverAddr: '' };
  readFields(
    bytes,
    (field, v) => {
      const time = v.wire === WIRE_FIXED64 || v.wire === WIRE_VARINT ? v.value : undefined;
      if (field === 1) r.handshakeMs = time ?? r.handshakeMs;
      else if (field === 2) r.roundTripMs = time ?? r.roundTripMs;
      else if (field === 3) r.bytesEchoed = num(v) ?? r.bytesEchoed;
      else if (field === 4) r.serverAddr = text(v) ?? r.serverAddr;
    },
    { fixed64AsDouble: true },
  );
  return r;
}
