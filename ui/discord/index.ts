// Discord import: link a Discord account through the core, copy the Discord
// profile and import Discord servers. The main shell's dialog host renders it
// for the request "discord"; the entry buttons (create-server dialog, profile
// page) ask `discord_durum` through `useDiscordAvailable` (availability.ts)
// and open it.
//   openDiscordImport()   opens it through the dialog host
//   renderDiscordDialog   for the dialog host's `renderDiscord`
//   DiscordDialog         the dialog itself (props: onClose, optional baseUrl)

export { DiscordDialog, openDiscordImport, renderDiscordDialog } from './DiscordDialog';
