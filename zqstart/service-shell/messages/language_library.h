// The loaded language resource library: texts and the tray menu of the chosen language,
// the control panel's language list, and tooltips.
//
// Libraries are loaded as data only (their code never runs), always by full path from
// the configuration folder. The switch from one library to another and every read from
// the loaded one take one lock, so a text read on another thread never touches a
// library that is being freed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "zqstart/service-shell/messages/language_table.h"

// Thread rule: LoadedLanguageCode changes under the library lock; PanelSaving is set and
// cleared with plain stores by the control panel thread around the choices it applies,
// whose language loads run on that same thread (a load that another thread makes meanwhile
// also shows no box); the list rows belong to the thread that fills and reads the panel's
// list.
namespace language_state {
// Code of the last LoadLanguage call, whether or not it loaded a library; 0xFFFF at start.
extern uint16_t LoadedLanguageCode;
// Set by the control panel while it applies its choices: no "V999" box meanwhile.
extern volatile LONG PanelSaving;
// Rows of LanguageTable shown by the last filled language list, in list order.
extern uint16_t LanguageComboRows[LANGUAGE_ROWS];
extern uint16_t LanguageComboCount;
}  // namespace language_state

// Loads the library of a language code from FileConfigLocation (the fall-back library
// for a code in no row). 1 when a library is loaded for the code, else 0; a failure
// shows the "V999" box when ErrorEnable is non-zero and the panel is not saving.
// Asking again for the code of the last call changes nothing.
int LoadLanguage(uint16_t code);

// Fills the drop-down list controlId of dialog with the languages whose library is in
// the start-up configuration folder; returns the position of the loaded language, or -1.
int FillLanguageCombo(HWND dialog, uint16_t controlId);

// Loads the language shown at a position of the last filled list; a filled list is good
// for one selection.
int SelectLanguage(uint16_t position);

// String id of the loaded library into buffer (at most size - 1 characters and a
// terminator); empty, and 0, when no library is loaded or it lacks the string.
int LoadLanguageString(uint16_t id, char *buffer, uint16_t size);

// Menu id of the loaded library, else the service's own menu of that id. The caller
// destroys it.
HMENU LoadLanguageMenu(uint16_t id);

// Attaches a tooltip with the text to a control; the tooltip keeps its own copy.
void AddTooltip(HWND control, const char *text);
