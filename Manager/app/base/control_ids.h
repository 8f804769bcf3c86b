#pragma once
// Window ids of the console's dialog controls, kept with the numbers the help texts and the
// support staff know them by. The dialogs' main buttons use wx's own ids (wxID_OK) so that
// Enter reaches them as the default button.

inline constexpr int kIdErrMessageText = 3003;
inline constexpr int kIdHelpButton = 3004;
inline constexpr int kIdProgressText = 3025;
inline constexpr int kIdProgressBar = 3038;

// The expression editors.
inline constexpr int kIdEditorHelp = 1000;
inline constexpr int kIdEditorCancel = 3042;
inline constexpr int kIdEditorResult = 3015;
inline constexpr int kIdEditorNotes = 3043;
inline constexpr int kIdExtractorExpression = 3016;
inline constexpr int kIdExtractorSample = 1157;
inline constexpr int kIdFilterExpression = 3018;
inline constexpr int kIdFilterFieldsButton = 3017;
inline constexpr int kIdFilterOperatorsButton = 505;
inline constexpr int kIdFilterLogicButton = 506;
inline constexpr int kIdPrinterInsertButton = 504;
inline constexpr int kIdPrinterMultiLineText = 3044;
inline constexpr int kIdPrinterOneLineText = 3010;
inline constexpr int kIdMultilineText = 3010;

// The rename and support dialogs.
inline constexpr int kIdRenameName = 3026;
inline constexpr int kIdSupportGuideCaption = 1001;
inline constexpr int kIdSupportAskCaption = 1002;
inline constexpr int kIdSupportOfflineCaption = 1003;
inline constexpr int kIdSupportGuideLink = 1151;
inline constexpr int kIdSupportOfflineLink = 3109;
inline constexpr int kIdSupportSiteLink = 3024;
inline constexpr int kIdSupportMailLink = 3110;
inline constexpr int kIdSupportSave = 1154;
inline constexpr int kIdConnectGrid = 3079;
inline constexpr int kIdConnectFocusTimer = 2001;

// The user account dialogs.
inline constexpr int kIdUsersList = 3005;
inline constexpr int kIdUsersCreate = 3027;
inline constexpr int kIdListDuplicate = 3028;  // the lists that copy an item
inline constexpr int kIdUsersOpen = 3029;
inline constexpr int kIdUsersDelete = 3030;
inline constexpr int kIdUserFocusTimer = 2001;
