#pragma once
// Window ids of the console's dialog controls, kept with the numbers the help texts and the
// support staff know them by. The dialogs' main buttons use wx's own ids (wxID_OK) so that
// Enter reaches them as the default button.

inline constexpr int kIdErrMessageText = 3003;
inline constexpr int kIdHelpButton = 3004;
inline constexpr int kIdProgressText = 3025;
inline constexpr int kIdProgressBar = 3038;
inline constexpr int kIdConnectGrid = 3079;
inline constexpr int kIdConnectFocusTimer = 2001;
