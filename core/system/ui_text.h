#pragma once
// The user-interface texts: string ids 0 to 103 in ten languages, English
// where a language has no text of its own; the language codes, how the
// user's language is found, and how a typed or stored preference is read.
// Placeholders ("{version}", "{error}", "{id}") come back unreplaced.

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace marlune {

// The ten UI language codes; a code's position is its language index.
inline constexpr std::array<std::string_view, 10> kUiLanguageCodes = {
    "en", "zh-Hans", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "it"};

// Number of string ids: 0 to 103.
inline constexpr int kUiStringCount = 104;

// The address the portable copy's update notice (id 97) names.
inline constexpr const char kProductDownloadPage[] = "https://marlune.example/download";

// Position of the code in kUiLanguageCodes, compared exactly; 0 (English)
// when it is none of them.
int LanguageIndex(std::string_view code);
bool IsUiLanguageCode(std::string_view text);

// "system" or one of the ten codes, from what a user typed or a settings
// file holds ("Zh_TW" gives "zh-Hant", "DE-at" "de", anything else "system").
std::string NormalizeLanguagePreference(std::string_view text);

// The user's language, one of the ten codes: the UI language (LANGUAGE's
// first entry, else LC_ALL, else LC_MESSAGES), else the locale (LC_ALL,
// LC_CTYPE, LANG), else "en". "C" and "POSIX" name no language.
std::string DetectSystemLanguage();

// The language of a locale name (such as "zh_TW.UTF-8" or "pt-BR"); empty
// when the name matches none of the ten.
std::string UiLanguageForLocale(std::string_view locale);

// The preference normalised, with "system" resolved.
std::string EffectiveLanguage(std::string_view text);

// ("system", "Follow System") and the ten codes with their native names,
// for a language picker.
const std::array<std::pair<std::string_view, std::string_view>, 11>& LanguageChoices();

// The text with that id in the language of the preference (empty or
// "system": the user's language; the preference is not normalised, so a
// text that is no code gives English). An id outside 0..103 gives "".
std::string LocalizedText(std::string_view preference, int id);

// The string ids, by what the text says.
enum UiTextId : int {
    kTextProductName = 0,
    kTextTrayOpen = 1,
    kTextTrayCheckUpdates = 2,
    kTextTrayQuit = 3,
    kTextPanelStarting = 4,
    kTextPanelOffline = 5,
    kTextPanelReady = 6,
    kTextPanelStartingHost = 7,
    kTextPanelWaitingHost = 8,
    kTextCopyLink = 9,
    kTextCopied = 10,
    kTextNewPin = 11,
    kTextPanelCheckUpdates = 12,
    kTextUpdateAvailable = 13,
    kTextUpToDate = 14,
    kTextLatestVersion = 15,
    kTextDownloadingUpdate = 16,
    kTextVerifyingUpdate = 17,
    kTextInstallingUpdate = 18,
    kTextVddTitle = 19,
    kTextVddDescription = 20,
    kTextVddInstall = 21,
    kTextVddCancel = 22,
    kTextVddDownloading = 23,
    kTextVddVerifying = 24,
    kTextVddInstalling = 25,
    kTextSetupTagline = 26,
    kTextSetupRemoteUnlock = 27,
    kTextSetupShortcut = 28,
    kTextSetupChange = 29,
    kTextSetupPrivacy = 30,
    kTextSetupInstall = 31,
    kTextSetupInstalling = 32,
    kTextSetupInstalled = 33,
    kTextSetupOpen = 34,
    kTextSetupUninstallTitle = 35,
    kTextSetupUninstallDescription = 36,
    kTextSetupUninstall = 37,
    kTextSetupRemoving = 38,
    kTextSetupRemoved = 39,
    kTextSetupClose = 40,
    kTextClipboardBusy = 41,
    kTextUpdateCheckFailed = 42,
    kTextUpdateCheckError = 43,
    kTextVddError = 44,
    kTextVddErrorMessage = 45,
    kTextYourId = 46,
    kTextReadyForSupport = 47,
    kTextConnectingServer = 48,
    kTextGiveId = 49,
    kTextCopyId = 50,
    kTextIdCopied = 51,
    kTextIdLabel = 52,
    kTextMoreOptions = 53,
    kTextShowPasscode = 54,
    kTextHidePasscode = 55,
    kTextInstallService = 56,
    kTextUninstallService = 57,
    kTextInstallServiceNotice = 58,
    kTextUninstallServiceNotice = 59,
    kTextInstallServiceFailed = 60,
    kTextUninstallServiceFailed = 61,
    kTextPin = 62,
    kTextNoPin = 63,
    kTextSupportOff = 64,
    kTextRequestAdmin = 65,
    kTextWaitingConfirmation = 66,
    kTextAdminNeededFor = 67,
    kTextSetAccessPassword = 68,
    kTextChangeAccessPassword = 69,
    kTextAccessPassword = 70,
    kTextAccessPasswordNotice = 71,
    kTextNewPassword = 72,
    kTextRepeatPassword = 73,
    kTextSave = 74,
    kTextRemovePassword = 75,
    kTextPasswordCancel = 76,
    kTextPasswordsDiffer = 77,
    kTextPasswordLength = 78,
    kTextRemovePasswordQuestion = 79,
    kTextPasswordSaved = 80,
    kTextHideInConsole = 81,
    kTextHiddenInConsole = 82,
    kTextShownInConsole = 83,
    kTextCloseQuestion = 84,
    kTextCloseExplanation = 85,
    kTextExit = 86,
    kTextMinimizeToTray = 87,
    kTextInstallUpdateVersion = 88,
    kTextUpdateReadyTitle = 89,
    kTextUpdateReadyMessage = 90,
    kTextPrivacyTitle = 91,
    kTextPrivacyMessage = 92,
    kTextPrivacyInputBlocked = 93,
    kTextPrivacyInputDisabled = 94,
    kTextPrivacyBlackScreen = 95,
    kTextPrivacyBoth = 96,
    kTextPortableUpdate = 97,
    kTextSupportStarted = 98,
    kTextTechnicianConnected = 99,
    kTextSupportEnded = 100,
    kTextTechnicianDisconnected = 101,
    kTextTooltipConnected = 102,
    kTextServiceStopped = 103,
};

}  // namespace marlune
