// The profile and account pages of the personal settings.
//
//   page id "profil", title key "katProfil":  <ProfilePage snapshot={StateMirror} />
//       own display name, bio, avatar and banner (through the cropper, which covers the
//       nearest positioned ancestor: the settings panel), and the Discord import entry.
//   page id "hesap", title key "katHesap":    <AccountPage snapshot={StateMirror} />
//       blocked users with unblocking, log out, account deletion; both close the
//       overlay through the layout engine.
// Mount them only while the overlay shows them: leaving the page drops their state.
export { ProfilePage, type ProfilePageProps } from './ProfilePage';
export { AccountPage, type AccountPageProps } from './AccountPage';
