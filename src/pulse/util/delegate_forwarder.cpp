/*
 * Implements the forwarder: a process-wide trace buffer, a lazily made shared
 * `AppDelegateForwarder` whose switch comes from the main bundle's Info map, and the takeover of
 * the application's delegate setter. Asking for a selector installs a setter hook. The first
 * delegate set after that goes through `swizzleOriginalDelegate`, which checks each queued
 * selector and, when openURL was replaced, wraps the delegate in `ForwardingApplicationDelegate`.
 * That wrapper calls the application's own openURL, then the shared forwarder's
 * `openURLReturnedValue`, which chains the live custom delegates. `ensureLoaded` runs before any
 * public operation touches the buffer or the instance.
 */
#include "pulse/util/delegate_forwarder.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <typeinfo>
#include <utility>

#include "platform/bundle.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

// The traces held until the log level is known. `blocks` is none once flushed.
struct TraceBuffer {
  // The mutex is recursive because `flushTraceBuffer` runs the blocks while holding it, and a
  // block that adds a trace takes it again on the same thread.
  std::recursive_mutex lock;
  // An engaged value, even an empty one, means traces are held. An empty optional means traces run
  // at once.
  std::optional<std::vector<std::function<void()>>> blocks;
  // Records whether the "Start buffering" line was queued since the last reset, so it appears
  // once, ahead of the first held block.
  bool started = false;
};

TraceBuffer& traceBuffer() {
  static TraceBuffer* buffer = new TraceBuffer();  // lives for the process
  return *buffer;
}

void resetTraceBuffer() {
  auto& buffer = traceBuffer();
  std::lock_guard guard(buffer.lock);
  // `emplace` discards any held blocks and starts buffering again with an empty list.
  buffer.blocks.emplace();
  buffer.started = false;
}

void addTrace(std::function<void()> block) {
  auto& buffer = traceBuffer();
  {
    std::lock_guard guard(buffer.lock);
    if (buffer.blocks) {
      if (!buffer.started) {
        buffer.started = true;
        buffer.blocks->push_back([] { TLM_LOG_VERBOSE(kPulseLogTag, "Start buffering traces."); });
      }
      buffer.blocks->push_back(std::move(block));
      return;
    }
  }
  // Once the buffer is flushed, the block runs here, after the buffer lock is released.
  block();
}

struct SharedState {
  std::mutex lock;
  std::shared_ptr<AppDelegateForwarder> instance;
};

SharedState& sharedState() {
  static SharedState* state = new SharedState();  // lives for the process
  return *state;
}

// Set once the setter hook is installed. `exchange` lets only one caller install it until
// `resetSharedInstance` clears the flag.
std::atomic<bool> setDelegateReplaced{false};

// What the Info map's value counts as: booleans and numbers as such, text as a leading
// "Y", "y", "T", "t" or a digit 1-9 (after blanks, a sign and zeros).
bool truthValue(const platform::plist::Value& value) {
  // Examples: " 01" skips the blank and the zero, reaches '1' and gives true. "NO" stops at 'N'
  // and gives false. "000" reaches the end and gives false.
  if (value.isBoolean()) return value.boolean();
  if (value.isInteger()) return value.integer() != 0;
  if (value.isReal()) return value.real() != 0.0;
  if (value.isString()) {
    const std::string& text = value.string();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  // Values that are neither booleans, numbers nor text leave the forwarder enabled.
  return true;  // not a switch at all: keep the default
}

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // When demangling fails, the raw mangled name is used. `free` accepts the null pointer returned
  // on failure.
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

// This is declared ahead so that `ensureLoaded` can use it before `ForwarderAccess` is defined.
std::shared_ptr<AppDelegateForwarder> makeForwarder();

// Stands in for class loading: the trace buffer first, then the shared instance, which reads
// its switch. Runs once, at the first use of any forwarder operation.
void ensureLoaded() {
  static std::once_flag once;
  // The buffer is reset before the instance reads its switch, so the switch trace is held rather
  // than written before the log level is known.
  std::call_once(once, [] {
    resetTraceBuffer();
    auto instance = makeForwarder();
    {
      std::lock_guard guard(sharedState().lock);
      sharedState().instance = instance;
    }
    // The switch is read outside the shared-state lock, after the instance is already published.
    instance->setEnabledFromPlistForKey(kAppDelegateForwarderEnabledKey);
  });
}

// The application's delegate once openURL is forwarded: the delegate's own method first, then
// the forwarder's custom delegates with the result so far. Every other call passes through.
class ForwardingApplicationDelegate final : public platform::ApplicationDelegate {
 public:
  explicit ForwardingApplicationDelegate(std::shared_ptr<platform::ApplicationDelegate> inner)
      : inner_(std::move(inner)) {}

  bool willFinishLaunching(platform::Application& a, const platform::LaunchOptions& o) override {
    return inner_->willFinishLaunching(a, o);
  }
  bool didFinishLaunching(platform::Application& a, const platform::LaunchOptions& o) override {
    return inner_->didFinishLaunching(a, o);
  }
  void didBecomeActive(platform::Application& a) override { inner_->didBecomeActive(a); }
  void willResignActive(platform::Application& a) override { inner_->willResignActive(a); }
  void didEnterBackground(platform::Application& a) override { inner_->didEnterBackground(a); }
  void willEnterForeground(platform::Application& a) override { inner_->willEnterForeground(a); }
  void willTerminate(platform::Application& a) override { inner_->willTerminate(a); }
  void didReceiveMemoryWarning(platform::Application& a) override { inner_->didReceiveMemoryWarning(a); }
  // The application's own result becomes the starting value of the custom-delegate chain.
  bool openURL(platform::Application& a, const std::string& url, const platform::OpenURLOptions& o) override {
    const bool own = inner_->openURL(a, url, o);
    // The shared instance is looked up on each call, so after `resetSharedInstance` the new
    // instance's delegates receive the call.
    return AppDelegateForwarder::sharedInstance()->openURLReturnedValue(a, url, o, own);
  }
  bool performActionForShortcutItem(platform::Application& a, const std::string& type) override {
    return inner_->performActionForShortcutItem(a, type);
  }

 private:
  std::shared_ptr<platform::ApplicationDelegate> inner_;
};

}  // namespace

// A friend of `AppDelegateForwarder`, so it can reach the private constructor, which
// `std::make_shared` cannot.
struct ForwarderAccess {
  static std::shared_ptr<AppDelegateForwarder> make() {
    return std::shared_ptr<AppDelegateForwarder>(new AppDelegateForwarder());
  }
};

namespace {
std::shared_ptr<AppDelegateForwarder> makeForwarder() { return ForwarderAccess::make(); }
}  // namespace

bool CustomApplicationDelegate::openURLReturnedValue(platform::Application& /*application*/,
                                                     const std::string& /*url*/,
                                                     const platform::OpenURLOptions& /*options*/,
                                                     bool returnedValue) {
  return returnedValue;
}

// --- DelegateForwarder ---------------------------------------------------------------------

void DelegateForwarder::flushTraceBuffer() {
  // `ensureLoaded` runs first, so the switch trace is queued before the flush and written by it.
  ensureLoaded();
  auto& buffer = traceBuffer();
  std::lock_guard guard(buffer.lock);
  // The buffer is already flushed, so there is nothing to run.
  if (!buffer.blocks) return;
  // By index: a block may add another while the buffer still exists.
  for (std::size_t i = 0; i < buffer.blocks->size(); ++i) {
    // The block is copied because a block that adds a trace can grow the vector and invalidate a
    // reference into it.
    auto block = (*buffer.blocks)[i];
    block();
  }
  // After the reset, later traces run at once. The "Stop" line is logged directly, after the held
  // blocks.
  buffer.blocks.reset();
  TLM_LOG_VERBOSE(kPulseLogTag, "Stop buffering traces, flushed.");
}

void DelegateForwarder::addTraceBlock(std::function<void()> block) {
  ensureLoaded();
  addTrace(std::move(block));
}

void DelegateForwarder::setEnabledFromPlistForKey(const std::string& key) {
  const auto value = platform::Bundle::main()->infoValue(key);
  // With no value under the key, the forwarder is enabled.
  const bool enabled = value ? truthValue(*value) : true;
  setEnabled(enabled);
  // This uses `addTrace`, not `addTraceBlock`, because this method runs inside `ensureLoaded`'s
  // `call_once`. Calling `ensureLoaded` again from there would re-enter the same once flag.
  addTrace([key, enabled] {
    if (enabled) {
      TLM_LOG_DEBUG(kPulseLogTag,
                    "Delegate forwarder for info.plist key '" + key + "' enabled. It may use swizzling.");
    } else {
      TLM_LOG_DEBUG(kPulseLogTag,
                    "Delegate forwarder for info.plist key '" + key + "' disabled. It won't use swizzling.");
    }
  });
}

void DelegateForwarder::setEnabled(bool enabled) {
  std::lock_guard guard(lock_);
  enabled_ = enabled;
  // Disabling forgets the registered delegates. Enabling again does not bring them back.
  if (!enabled) delegates_.clear();
}

bool DelegateForwarder::isEnabled() const {
  std::lock_guard guard(lock_);
  return enabled_;
}

void DelegateForwarder::addDelegate(const std::shared_ptr<CustomDelegate>& delegate) {
  // A null delegate is ignored. A delegate already registered is not added a second time.
  if (!delegate) return;
  std::lock_guard guard(lock_);
  if (!enabled_) return;
  const bool known = std::any_of(delegates_.begin(), delegates_.end(),
                                 [&](const std::weak_ptr<CustomDelegate>& d) { return d.lock() == delegate; });
  if (!known) delegates_.push_back(delegate);
}

void DelegateForwarder::removeDelegate(const std::shared_ptr<CustomDelegate>& delegate) {
  std::lock_guard guard(lock_);
  if (!enabled_) return;
  // Expired entries are removed along with the given delegate.
  std::erase_if(delegates_, [&](const std::weak_ptr<CustomDelegate>& d) {
    const auto live = d.lock();
    return !live || live == delegate;
  });
}

// Strong references are copied out, so callers run the delegates after `lock_` is released.
// Entries that have expired are skipped.
std::vector<std::shared_ptr<CustomDelegate>> DelegateForwarder::liveDelegates() const {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<CustomDelegate>> live;
  for (const auto& weak : delegates_) {
    if (auto d = weak.lock()) live.push_back(std::move(d));
  }
  return live;
}

void DelegateForwarder::addDelegateSelectorToSwizzle(const std::string& selector) {
  if (!isEnabled()) return;
  // `isEnabled` releases `lock_` before this call, so the hook is installed without `lock_` held.
  replaceSetDelegateOnce();
  std::lock_guard guard(lock_);
  selectorsToSwizzle_.insert(selector);
}

std::set<std::string> DelegateForwarder::selectorsToSwizzle() const {
  std::lock_guard guard(lock_);
  return selectorsToSwizzle_;
}

std::shared_ptr<platform::ApplicationDelegate> DelegateForwarder::swizzleOriginalDelegate(
    std::shared_ptr<platform::ApplicationDelegate> delegate) {
  // A null delegate passes through, and the queued selectors stay queued.
  if (!delegate) return delegate;
  std::set<std::string> queued;
  {
    std::lock_guard guard(lock_);
    // Swapping the set empties the queue. Each request therefore applies to one delegate only, and
    // the next delegate set finds nothing queued.
    queued.swap(selectorsToSwizzle_);
  }
  const auto& object = *delegate;
  // `typeid` of the dereferenced object gives the dynamic type, for example "tlm::(anonymous
  // namespace)::AppDelegate".
  const std::string className = demangledTypeName(typeid(object));
  std::set<std::string> replaced;
  for (const auto& selector : queued) {
    if (swizzleSelector(selector, className)) replaced.insert(selector);
  }
  // Example: the queue holds the openURL-options selector, it is replaced, and the delegate comes
  // back wrapped. With nothing replaced, the same pointer comes back.
  return replaced.empty() ? delegate : wrapDelegate(std::move(delegate), replaced);
}

bool DelegateForwarder::swizzleSelector(const std::string& selector, const std::string& className) {
  const std::string failure = "Cannot swizzle selector '" + selector + "' of class '" + className + "'.";
  // This is the only outcome that returns true and so leads to wrapping.
  if (respondsToSelector(selector)) {
    addTrace([selector, className] {
      TLM_LOG_DEBUG(kPulseLogTag, "Selector '" + selector + "' of class '" + className + "' is swizzled.");
    });
    return true;
  }
  const auto deprecated = deprecatedSelectors();
  const auto older = deprecated.find(selector);
  // The new selector is missing but its older counterpart exists: the method warns and replaces
  // nothing.
  if (older != deprecated.end() && respondsToSelector(older->second)) {
    const std::string remark = "No implementation found for this selector, though an implementation of its "
                               "deprecated API '" +
                               older->second + "' exists.";
    addTrace([failure, remark] { TLM_LOG_WARNING(kPulseLogTag, failure + " " + remark); });
    return false;
  }
  const bool isOlderCounterpart = std::any_of(deprecated.begin(), deprecated.end(),
                                              [&](const auto& pair) { return pair.second == selector; });
  // The selector is itself an older counterpart, such as `kOpenURLDeprecatedSelector` in
  // `AppDelegateForwarder`'s map. It is skipped without a trace.
  if (isOlderCounterpart) return false;
  // No method of that name exists to forward to, and none can be added at run time.
  addTrace([failure] {
    TLM_LOG_ERROR(kPulseLogTag, failure + " You need to explicitly call the Pulse API from your app delegate "
                                          "implementation.");
  });
  return false;
}

std::mutex& DelegateForwarder::forwardingLock() {
  // Static, so every instance shares one forwarding lock.
  static std::mutex* lock = new std::mutex();  // lives for the process
  return *lock;
}

// --- AppDelegateForwarder ------------------------------------------------------------------

std::shared_ptr<AppDelegateForwarder> AppDelegateForwarder::sharedInstance() {
  // After `ensureLoaded`, the instance is set.
  ensureLoaded();
  std::lock_guard guard(sharedState().lock);
  return sharedState().instance;
}

void AppDelegateForwarder::resetSharedInstance() {
  // `ensureLoaded` runs first, so its one-time setup cannot later replace the instance made here
  // or reset the buffer again.
  ensureLoaded();
  resetTraceBuffer();
  auto instance = ForwarderAccess::make();
  {
    std::lock_guard guard(sharedState().lock);
    sharedState().instance = instance;
  }
  // Clearing the flag lets the next selector request install a setter hook again.
  setDelegateReplaced = false;
  instance->setEnabledFromPlistForKey(kAppDelegateForwarderEnabledKey);
}

std::map<std::string, std::string> AppDelegateForwarder::deprecatedSelectors() const {
  return {{kOpenURLOptionsSelector, kOpenURLDeprecatedSelector}};
}

bool AppDelegateForwarder::openURLReturnedValue(platform::Application& application, const std::string& url,
                                                const platform::OpenURLOptions& options, bool returnedValue) {
  // The delegates are taken before the forwarding lock, so `lock_` is not held while they run.
  const auto delegates = liveDelegates();
  std::lock_guard guard(forwardingLock());
  bool value = returnedValue;
  for (const auto& delegate : delegates) {
    // Custom delegates that are not application delegates are skipped. Example: own result false,
    // then a delegate answering true, then one that passes its value on, gives true.
    if (auto* custom = dynamic_cast<CustomApplicationDelegate*>(delegate.get())) {
      value = custom->openURLReturnedValue(application, url, options, value);
    }
  }
  return value;
}

void AppDelegateForwarder::replaceSetDelegateOnce() {
  if (setDelegateReplaced.exchange(true)) return;
  auto& application = platform::Application::shared();
  // The hook that was there before is kept and called after the swizzle, on every set.
  auto original = application.delegateHook();
  // This flag belongs to this hook alone. Only the first delegate set through the hook is
  // swizzled, and later ones pass through unchanged.
  auto first = std::make_shared<std::atomic<bool>>(true);
  application.setDelegateHook([original = std::move(original), first](std::shared_ptr<platform::ApplicationDelegate> d) {
    if (first->exchange(false)) d = AppDelegateForwarder::sharedInstance()->swizzleOriginalDelegate(std::move(d));
    // With no earlier hook, the possibly wrapped delegate is stored as is.
    return original ? original(std::move(d)) : d;
  });
}

std::shared_ptr<platform::ApplicationDelegate> AppDelegateForwarder::wrapDelegate(
    std::shared_ptr<platform::ApplicationDelegate> delegate, const std::set<std::string>& selectors) {
  // Only the openURL-options selector needs a wrapper. Any other replaced selector leaves the
  // delegate unwrapped.
  if (!selectors.count(kOpenURLOptionsSelector)) return delegate;
  return std::make_shared<ForwardingApplicationDelegate>(std::move(delegate));
}

bool AppDelegateForwarder::respondsToSelector(const std::string& selector) const {
  // Only the openURL-options selector counts as answered.
  return selector == kOpenURLOptionsSelector;
}

}  // namespace tlm
