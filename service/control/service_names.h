#pragma once
// The names and texts of the two services: the main service "Marlune" that
// keeps a host on the PC's graphical session, and the temporary
// "MarluneSession" that gives a copy run without installation the machine
// account's rights for one user.

namespace marlune {

inline constexpr char kMainServiceName[] = "Marlune";
inline constexpr char kMainServiceDisplayName[] = "Marlune Remote Unlock Service";
inline constexpr char kMainServiceDescription[] =
    "Allows Marlune to stream and unlock the Windows lock screen and UAC prompts.";
// The design's dependency "Tcpip": start once the network is up.
inline constexpr char kMainServiceAfter[] = "network.target";
inline constexpr char kMainServiceSwitch[] = " --service";

inline constexpr char kSessionServiceName[] = "MarluneSession";
inline constexpr char kSessionServiceDisplayName[] = "Marlune (sessione temporanea)";
inline constexpr char kSessionServiceDescription[] =
    "Privilegi di amministratore per Marlune avviato senza installazione. Si rimuove da solo "
    "alla chiusura.";
inline constexpr char kSessionServiceSwitch[] = " --service-session";

// The session copy: <Program Files>/Marlune/sessione/marlune.
inline constexpr char kProductFolderName[] = "Marlune";
inline constexpr char kSessionCopyFolderName[] = "sessione";
inline constexpr char kSessionCopyFileName[] = "marlune";

// The class of the window through which a per-user host is asked to close.
inline constexpr char kHostWindowClass[] = "MarluneHost";

}  // namespace marlune
