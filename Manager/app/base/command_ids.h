#pragma once
// The command ids of the main window's toolbars and popups. Help texts, support staff and
// saved customisations know the commands by these numbers, so they never change.

// General toolbar.
inline constexpr int kCmdAboutManager = 208;
inline constexpr int kCmdUpdates = 351;
inline constexpr int kCmdSupport = 209;

// Server toolbar and its popups.
inline constexpr int kCmdConnectLocal = 217;
inline constexpr int kCmdConnectRemote = 249;
inline constexpr int kCmdServerPopup = 258;
inline constexpr int kCmdCollectorPopup = 252;
inline constexpr int kCmdFeatures = 254;
inline constexpr int kCmdServerMorePopup = 419;
inline constexpr int kCmdStartServer = 412;
inline constexpr int kCmdServerSettings = 259;
inline constexpr int kCmdUsers = 210;
inline constexpr int kCmdServerLogTab = 260;
inline constexpr int kCmdDisconnect = 218;
inline constexpr int kCmdCollectorSettings = 402;
inline constexpr int kCmdStartCollector = 400;
inline constexpr int kCmdStopCollector = 401;
inline constexpr int kCmdCollectorStartupPopup = 405;
inline constexpr int kCmdCollectorStartupAuto = 411;
inline constexpr int kCmdCollectorStartupManual = 410;
inline constexpr int kCmdCollectorLogTab = 407;
inline constexpr int kCmdSecrets = 219;
inline constexpr int kCmdCertificates = 418;

// Storage toolbar and its popups.
inline constexpr int kCmdStorageFolderPopup = 329;
inline constexpr int kCmdOpenStorageFolder = 203;
inline constexpr int kCmdCloseStorage = 204;
inline constexpr int kCmdStorageSettings = 4927;
inline constexpr int kCmdStoragePopup = 4925;
inline constexpr int kCmdStorageLocation = 220;
inline constexpr int kCmdStorageSpeedTest = 4926;
inline constexpr int kCmdOriginators = 251;
inline constexpr int kCmdParsers = 213;
inline constexpr int kCmdGroups = 212;
inline constexpr int kCmdStorageMorePopup = 357;
inline constexpr int kCmdCustomNames = 358;
inline constexpr int kCmdFilterLists = 360;
inline constexpr int kCmdFieldDictionaries = 361;
inline constexpr int kCmdFieldCollections = 362;

// Messages toolbar and its popups.
inline constexpr int kCmdViewSearchPopup = 206;
inline constexpr int kCmdNewViewTab = 404;
inline constexpr int kCmdFirstViewPreset = 600;  // 600 + i: the i-th view preset, i < 20
inline constexpr int kCmdLastViewPreset = 619;
inline constexpr int kCmdViewPresets = 403;
inline constexpr int kCmdViewLayouts = 231;
inline constexpr int kCmdReportsPopup = 211;
inline constexpr int kCmdGenerateReportNow = 5850;
inline constexpr int kCmdReportsTab = 5849;
inline constexpr int kCmdReportTemplates = 5854;
inline constexpr int kCmdExport = 207;
