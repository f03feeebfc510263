// Records the core sends to the interface, as the readers build them: every
// field present, defaults for what the bytes leave out. Read-only by design:
// the interface renders snapshots, it never edits them.

export interface CorePacket {
  readonly type: number;
  readonly payload: Uint8Array;
  readonly timestamp: number;
}

export interface ErrorPacket {
  readonly code: number;
  readonly message: string;
  readonly sourceType: number;
  readonly serverCode: string;
}

export interface ServerItem {
  readonly id: string;
  readonly name: string;
  readonly isActive: boolean;
  readonly initial: string;
  readonly channelCount: number;
  readonly icon: string;
  readonly canManage: boolean;
  readonly isOwner: boolean;
  readonly unread: boolean;
  readonly muted: boolean;
}

export interface VoiceParticipant {
  readonly userId: string;
  readonly username: string;
  readonly selfMute: boolean;
  readonly selfDeaf: boolean;
  readonly isMe: boolean;
  readonly avatar: string;
  readonly selfVideo: boolean;
  readonly selfStream: boolean;
}

export type ChannelKind = 'text' | 'voice' | 'dm' | (string & {});

export interface ChannelItem {
  readonly id: string;
  readonly name: string;
  readonly isActive: boolean;
  readonly messageCount: number;
  readonly kind: ChannelKind;
  readonly voiceMembers: readonly VoiceParticipant[];
  readonly avatar: string;
  readonly online: boolean;
  readonly categoryId: string;
  readonly unread: boolean;
  readonly unreadCount: number;
  readonly muted: boolean;
}

export interface MessageItem {
  readonly id: string;
  readonly authorLabel: string;
  readonly content: string;
  readonly isMine: boolean;
  readonly initial: string;
  readonly grouped: boolean;
  readonly avatar: string;
  readonly authorId: string;
  readonly canDelete: boolean;
  readonly deleteNeedsReason: boolean;
  readonly canReport: boolean;
  readonly authorColor: string;
  readonly canKickAuthor: boolean;
  readonly canBanAuthor: boolean;
  readonly authorBlocked: boolean;
}

export interface MemberItem {
  readonly id: string;
  readonly username: string;
  readonly roleLabel: string;
  readonly isGuest: boolean;
  readonly initial: string;
  readonly isMe: boolean;
  readonly avatar: string;
  readonly color: string;
  readonly group: string;
  readonly canKick: boolean;
  readonly canBan: boolean;
  readonly blocked: boolean;
}

export interface RoleItem {
  readonly id: string;
  readonly name: string;
  readonly color: string;
}

export interface CategoryItem {
  readonly id: string;
  readonly name: string;
}

export interface ProfileCard {
  readonly userId: string;
  readonly username: string;
  readonly avatar: string;
  readonly banner: string;
  readonly bio: string;
  readonly roleLabel: string;
  readonly joined: string;
  readonly isMe: boolean;
  readonly initial: string;
  readonly canKick: boolean;
  readonly canBan: boolean;
  readonly canReport: boolean;
  readonly handle: string;
  readonly canTimeout: boolean;
  readonly timeoutUntilMs: number;
  readonly roles: readonly RoleItem[];
  readonly rank: string;
  readonly rankOptions: readonly string[];
  readonly canTransfer: boolean;
  readonly canAssignRoles: boolean;
  readonly blocked: boolean;
}

export interface Notice {
  readonly id: string;
  readonly kind: string;
  readonly body: string;
  readonly created: string;
}

export type FriendRelation = 'friend' | 'incoming' | 'outgoing' | (string & {});

export interface FriendItem {
  readonly userId: string;
  readonly displayName: string;
  readonly handle: string;
  readonly avatar: string;
  readonly initial: string;
  readonly online: boolean;
  readonly relation: FriendRelation;
}

export interface ActiveNowItem {
  readonly userId: string;
  readonly displayName: string;
  readonly avatar: string;
  readonly initial: string;
  readonly channelId: string;
  readonly channelName: string;
  readonly serverName: string;
  readonly roomSize: number;
}

export interface StateMirror {
  readonly activeChannelId: string;
  readonly isConnected: boolean;
  readonly userCount: number;
  readonly activeVoiceRoomId: string;
  readonly username: string;
  readonly serverCount: number;
  readonly channelCount: number;
  readonly messageCount: number;
  readonly lastSeq: number;
  readonly persistedMessages: number;
  readonly channels: readonly ChannelItem[];
  readonly messages: readonly MessageItem[];
  readonly activeChannelTotal: number;
  readonly servers: readonly ServerItem[];
  readonly members: readonly MemberItem[];
  readonly isAuthenticated: boolean;
  readonly hasSavedSession: boolean;
  readonly voiceParticipants: readonly VoiceParticipant[];
  readonly profileCard: ProfileCard | null;
  readonly myProfile: ProfileCard | null;
  readonly notices: readonly Notice[];
  /** "connecting", "expired", "unreachable", "failed" or empty. */
  readonly autoLogin: string;
  readonly homeActive: boolean;
  readonly friends: readonly FriendItem[];
  readonly friendsOpen: boolean;
  readonly myTimeoutUntilMs: number;
  readonly roles: readonly RoleItem[];
  readonly categories: readonly CategoryItem[];
  readonly dmUnread: number;
  readonly warning: string;
  readonly warningAtMs: number;
  readonly activeNow: readonly ActiveNowItem[];
  /** The login is held in memory only: it will not be remembered until it is saved. */
  readonly loginUnsaved: boolean;
  /** Why no login can be remembered on this computer (the key file, named); empty when fine. */
  readonly tokenKeysProblem: string;
}

export interface WebRtcSignal {
  readonly peerUserId: string;
  readonly kind: string;
  /** JSON text. */
  readonly data: string;
}

export interface GatewayStatus {
  readonly connected: boolean;
  readonly userId: string;
  readonly username: string;
  readonly serverCount: number;
  readonly heartbeatIntervalMs: number;
  readonly streamId: string;
  readonly eventsReceived: number;
  readonly replayed: number;
  readonly resumed: boolean;
}

export interface QuicSelfTest {
  readonly handshakeMs: number;
  readonly roundTripMs: number;
  readonly bytesEchoed: number;
  readonly serverAddr: string;
}

export type Mutable<T> = { -readonly [K in keyof T]: T[K] extends readonly (infer E)[] ? E[] : T[K] };
