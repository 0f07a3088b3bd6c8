// SPDX-License-Identifier: GPL-3.0-or-later
// Startup.h - what the converter program settles before and around its
// window: where its settings live, the files it was asked to open, and a
// clean close when the session ends it.
#pragma once

#include <QSize>
#include <QStringList>
#include <string>

class QTranslator;
class QWidget;

// Installs the English translation on the application when the user's
// language is English (InterfaceIsEnglish) and returns it; nothing, and
// nullptr, for every other language: the texts are written in Chinese.
QTranslator* InstallInterfaceTranslation();

// Installs Qt's own Chinese texts (its file dialogs, its standard buttons)
// from the system's Qt translations when the interface is Chinese, and returns
// them; nullptr for English, or where they are not installed.
QTranslator* InstallQtTranslation();

// $XDG_CONFIG_HOME/quorvid (by default ~/.config/quorvid), made when missing;
// in the locale's codeset.
std::string UserSettingsFolder();

// The source box's text for files named on the command line ("Open with" of
// the desktop): each as a full path, one a line; file: addresses are taken as
// their local paths.
QString SourceBoxText(const QStringList& arguments);

// From here on SIGTERM, SIGINT and SIGHUP are noted instead of ending the
// program at once; call it first, so that none is lost before the window is up.
void CatchTerminationSignals();
// Closes the window, as its close box would (settings saved, conversions
// cancelled and waited for), on every noted termination signal, also on one
// that came before.
void CloseOnTerminationSignals(QWidget* window);

// The QT_SCALE_FACTOR at which a window of `windowSize` (with its frame and
// title bar) fits the primary screen's available area, when it does not fit
// at the present scale; 0 when it fits, when the scale is fitted already
// (QUORVID_SCALE_FITTED), or when fitting would draw it smaller than at 1x,
// where the window scrolls instead (TFormMain::FitInto).
double ScaleFactorToFit(const QSize& windowSize);
