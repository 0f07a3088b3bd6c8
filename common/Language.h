// SPDX-License-Identifier: GPL-3.0-or-later
// Language.h - the language of both programs' windows, decided the same way
// for the converter and the updater.
#pragma once

// True when the user's language for messages is English; then the programs
// show their English translation. Chinese, the language the programs are
// written in, is the default: also for the C and POSIX locales and for every
// other language.
//
// The messages locale is taken from the environment by POSIX precedence
// (LC_ALL, then LC_MESSAGES, then LANG), whether or not that locale is
// installed; when it is not C or POSIX, GNU's LANGUAGE list, if set, decides by
// its first entry, as it does for other programs of the desktop.
bool InterfaceIsEnglish();
