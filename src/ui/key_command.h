#pragma once
// Keyboard shortcuts declared by controllers. The window gathers them along the responder chain
// of the focused controller and installs them as window-wide QActions; it rebuilds that set when
// the chain changes (presentation, navigation, focus) or on request, never per key press.
// GUI thread only.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QAction;

namespace ui {

class ViewController;
class Window;

class KeyCommand {
 public:
  // Modifier mask bits.
  static constexpr unsigned kShift = 0x20000;      // Shift
  static constexpr unsigned kControl = 0x40000;    // Meta (the Control key of other keyboards)
  static constexpr unsigned kAlternate = 0x80000;  // Alt
  static constexpr unsigned kCommand = 0x100000;   // Ctrl
  // Special inputs.
  static inline const QString kInputUpArrow = QStringLiteral("UIKeyInputUpArrow");
  static inline const QString kInputDownArrow = QStringLiteral("UIKeyInputDownArrow");
  static inline const QString kInputLeftArrow = QStringLiteral("UIKeyInputLeftArrow");
  static inline const QString kInputRightArrow = QStringLiteral("UIKeyInputRightArrow");
  static inline const QString kInputEscape = QStringLiteral("UIKeyInputEscape");
  // U+0008 answers both Backspace and Delete.
  static inline const QString kInputBackspace = QString(QChar(0x08));

  static std::shared_ptr<KeyCommand> make(QString title, QString input, unsigned modifierFlags,
                                          std::function<void(KeyCommand&)> action, QVariant propertyList = {});

  QString title;
  QString input;  // letters match either case; other characters as typed
  unsigned modifierFlags = 0;
  std::function<void(KeyCommand&)> action;
  QVariant propertyList;

  // The Qt key sequences the command answers (empty for an input it cannot map); "=" answers "+"
  // too, with and without Shift.
  QList<QKeySequence> keySequences() const;
  static Qt::KeyboardModifiers qtModifiers(unsigned modifierFlags);
};

// The chain a key travels: the controller, its parents, then its presenting controller and that
// one's chain, up to the window's root.
std::vector<ViewController*> responderChain(ViewController* first);

// Installed by each Window on itself.
class KeyCommandRouter : public QObject {
  Q_OBJECT
 public:
  explicit KeyCommandRouter(Window* window);
  ~KeyCommandRouter() override;

  // Rebuilds the installed commands after the current event (coalesced).
  void setNeedsUpdate();
  // Rebuilds now.
  void update();
  // The controller whose view holds the focus (deepest), else the key view controller of the window
  // (the top-most one not on its way out).
  ViewController* focusedController() const;
  // The commands installed, in chain order (tests, help screens).
  std::vector<std::shared_ptr<KeyCommand>> installedCommands() const { return commands_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void clear();

  QPointer<Window> window_;
  std::vector<std::shared_ptr<KeyCommand>> commands_;
  std::vector<QPointer<QAction>> actions_;
  bool pending_ = false;
};

// Asks every window to gather its key commands again (after the current event).
void setNeedsKeyCommandsUpdate();

}  // namespace ui
