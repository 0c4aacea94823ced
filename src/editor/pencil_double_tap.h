#pragma once
// The editor's reading of the pen double-tap setting. Main thread.

#include "ui/pencil_interaction.h"

namespace velto {

// The stored choice mapped to the pen's action; "follow the system" and any value outside the
// choices answer the system's preferred action.
ui::PencilPreferredAction effectiveTapAction();

}  // namespace velto
