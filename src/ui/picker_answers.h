#pragma once
// The seam through which tests answer the share sheet and the pickers without a dialog. When an
// answerer is installed, a presented picker asks it once it has appeared and acts on the answer as
// if the user had given it; without one the picker shows its real (embedded) dialog. GUI thread.
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace ui {

class ViewController;

enum class PickerKind { shareActivity, saveDestination, documents, image, font };

struct PickerAnswer {
  bool cancelled = false;
  std::vector<std::filesystem::path> urls;  // documents and images picked, or the save destination
  QString activity;                         // the share sheet's activity
  QString fontPostScriptName;               // the font picked
};

using PickerAnswerer = std::function<std::optional<PickerAnswer>(PickerKind)>;

void setPickerAnswerer(PickerAnswerer answerer);
bool hasPickerAnswerer();
// The answer for a picker of that kind; none = no answerer, or it had nothing for this kind.
std::optional<PickerAnswer> pickerAnswer(PickerKind kind);

// For a picker that has just appeared: when an answerer is installed, asks it for `kind` after the
// current event and hands the answer to `act`, provided `controller` still exists.
void deliverPickerAnswer(ViewController& controller, PickerKind kind, std::function<void(const PickerAnswer&)> act);

// Name filters for a file dialog from type identifiers ("PNG image (*.png)"); abstract types
// (public.image) list the extensions of every built-in type that conforms to them. With more than
// one filter, a first "All Supported Files" filter holds every pattern of the others.
inline constexpr const char* kAllSupportedFilter = "All Supported Files";
QStringList nameFiltersForTypes(const std::vector<std::string>& typeIdentifiers);

}  // namespace ui
