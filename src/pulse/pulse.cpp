/*
 * Holds the process-wide telemetry entry point: a lazily created singleton that configures the
 * pipeline once, starts services into it and keeps the SDK-wide switches in persistent defaults.
 * Configuration runs in two steps: configureWithAppSecret builds the channel group, the Event
 * Collector delegate and the instance's own unit, and only after it succeeds does startServices
 * hand each service that group. Nearly every method takes the configuration mutex, and private
 * helpers take it again while their callers already hold it. The background and foreground
 * handlers avoid that mutex and reach the group through a weak copy guarded by handlerLock_.
 * shutdown moves all state out under the mutex and does the blocking waits after releasing it.
 */
#include "pulse/pulse.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/application.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/event_collector_channel_delegate.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/session_context.h"
#include "pulse/context/user_id_context.h"
#include "pulse/http/http_client.h"
#include "pulse/ingestion/default_endpoints.h"
#include "pulse/model/abstract_log.h"
#include "pulse/model/object.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/delegate_forwarder.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Logged by canBeUsed whenever an operation needs a configured SDK and none exists yet.
constexpr const char* kNotConfiguredMessage =
    "Pulse SDK hasn't been configured. You need to call [TLMPulse start:YOUR_APP_SECRET "
    "withServices:LIST_OF_SERVICES] first.";

// Held only while reading or replacing the slot and never while calling into Pulse, so it cannot
// nest with the configuration mutex.
std::mutex& instanceLock() {  // a leaf: guards the slot only
  static std::mutex lock;
  return lock;
}
std::shared_ptr<Pulse>& instanceSlot() {
  static std::shared_ptr<Pulse> instance;
  return instance;
}

// Strips ASCII whitespace at both ends, e.g. " Crashes\t" gives "Crashes"; a string of only
// whitespace gives an empty string.
std::string trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Puts separator only between items: {"A","B"} with ", " gives "A, B", and an empty list gives "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// A service that also implements ServiceInternal reports its own service name; any other service
// falls back to its class name.
std::string serviceNameOf(const ServiceClass& service, const std::shared_ptr<ServiceObject>& instance) {
  if (const auto internal = std::dynamic_pointer_cast<ServiceInternal>(instance)) return internal->serviceName();
  return service.className;
}

}  // namespace

// ---- The shared instance.

Pulse::Pulse() {
  // Copies values stored under the older keys (right) to the new "Pulse" keys (left) in this
  // group; the start-timer entry is matched by key prefix rather than by one exact key.
  PulseUserDefaults::shared()->migrateKeys(
      {
          {"PulseChannelStartTimer", UserDefaultsPrefixKey{"TLChannelStartTimer"}},
          {"PulsePastDevices", std::string("pastDevicesKey")},
          {"PulseInstallId", std::string("TLInstallId")},
          {"PulsePulseIsEnabled", std::string("PulseIsEnabled")},
          {"PulseEncryptionKeyMetadata", std::string("TLEncryptionKeyMetadata")},
          {"PulseSessionIdHistory", std::string("SessionIdHistory")},
          {"PulseUserIdHistory", std::string("UserIdHistory")},
      },
      kGroupId);
  // Model classes are registered before the old-name mappings so that archives written under the
  // earlier "TL" class names decode into the current "TLM" classes.
  registerModelClasses();
  Utility::addMigrationClasses({
      {"TLDeviceHistoryInfo", "TLMDeviceHistoryInfo"},
      {"TLDevice", "TLMDevice"},
      {"TLStartServiceLog", "TLMStartServiceLog"},
      {"TLSessionHistoryInfo", "TLMSessionHistoryInfo"},
      {"TLUserIdHistoryInfo", "TLMUserIdHistoryInfo"},
      {"TLLogWithProperties", "TLMLogWithProperties"},
      {"TLLogContainer", "TLMLogContainer"},
      {"TLWrapperSdk", "TLMWrapperSdk"},
      {"TLAbstractLog", "TLMAbstractLog"},
  });
}

Pulse::~Pulse() = default;

std::shared_ptr<Pulse> Pulse::sharedInstance() {
  std::lock_guard guard(instanceLock());
  auto& slot = instanceSlot();
  // The constructor is private, so std::make_shared cannot reach it and the pointer is built from
  // new.
  if (!slot) slot = std::shared_ptr<Pulse>(new Pulse());
  return slot;
}

// The slot is emptied under the instance lock, but shutdown runs after the lock is released
// because it takes the configuration mutex and waits on the logs queue; a later sharedInstance
// call builds a fresh instance.
void Pulse::resetSharedInstance() {
  std::shared_ptr<Pulse> instance;
  {
    std::lock_guard guard(instanceLock());
    instance = std::move(instanceSlot());
  }
  if (instance) instance->shutdown();
}

// Every member moved into a local here is released when this method returns, after the observers
// are removed and the queue is drained, so nothing is destroyed while the configuration mutex is
// held.
void Pulse::shutdown() {
  std::vector<platform::ObserverToken> observers;
  std::shared_ptr<ChannelGroupProtocol> group;
  std::shared_ptr<EventCollectorChannelDelegate> delegate;
  std::shared_ptr<ChannelUnitProtocol> unit;
  std::vector<std::shared_ptr<ServiceCommon>> services;
  {
    std::lock_guard lock(configurationMutex());
    observers = std::move(observers_);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared to leave
    // observers_ certainly empty.
    observers_.clear();
    group = std::move(channelGroup_);
    delegate = std::move(eventCollectorChannelDelegate_);
    unit = std::move(channelUnit_);
    services = std::move(services_);
    sdkConfigured_ = false;
    // Handlers already running see this atomic as false and return without touching the group.
    observingApplicationState_ = false;
  }
  // Outside the lock: removal waits for a delivery in progress, and the drain for the queue.
  for (auto& token : observers) token.remove();
  if (const auto defaultGroup = std::dynamic_pointer_cast<ChannelGroupDefault>(group)) {
    // Dispatching an empty block synchronously returns only once every block queued before it has
    // run.
    defaultGroup->logsDispatchQueue()->sync([] {});
  }
}

// ---- Start and configuration.

void Pulse::start(std::string_view secret, const std::vector<ServiceClass>& services) {
  // Each public entry point below differs only in the secret it passes and whether it counts as an
  // application call; a null services pointer means configure only.
  sharedInstance()->startWithSecretString(secret, &services, true);
}
void Pulse::startWithServices(const std::vector<ServiceClass>& services) {
  sharedInstance()->startWithSecretString(std::nullopt, &services, true);
}
void Pulse::startFromLibraryWithServices(const std::vector<ServiceClass>& services) {
  sharedInstance()->startWithSecretString(std::nullopt, &services, false);
}
void Pulse::configureWithAppSecret(std::string_view secret) {
  sharedInstance()->startWithSecretString(secret, nullptr, true);
}
void Pulse::configure() { sharedInstance()->startWithSecretString(std::nullopt, nullptr, true); }

// Reuses the secret and token stored by the earlier configuration, so a service added later starts
// with the same credentials.
void Pulse::startService(const ServiceClass& service) {
  const auto self = sharedInstance();
  std::lock_guard lock(configurationMutex());
  self->startServices({service}, self->appSecret_, self->defaultTransmissionTargetToken_, true);
}

// The secret is split into app secret and transmission-target token before the mutex is taken;
// with no secret both stay empty.
void Pulse::startWithSecretString(std::optional<std::string_view> secret, const std::vector<ServiceClass>* services,
                                  bool fromApplication) {
  std::optional<std::string> appSecret;
  std::optional<std::string> token;
  if (secret) {
    appSecret = Utility::appSecretFrom(*secret);
    token = Utility::transmissionTargetTokenFrom(*secret);
  }
  std::lock_guard lock(configurationMutex());
  // Services start only when configuration succeeded, so a second application start is refused
  // without starting its services again.
  if (configureWithAppSecret(appSecret, token, fromApplication) && services) {
    startServices(*services, appSecret, token, fromApplication);
  }
}

bool Pulse::configureWithAppSecret(const std::optional<std::string>& appSecret,
                                   const std::optional<std::string>& transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(configurationMutex());
  // Libraries may configure any number of times and an application may configure after them, but a
  // second application configuration fails.
  if (configuredFromApplication_ && fromApplication) {
    TLM_LOG_ASSERT(kLogTag, "Pulse SDK has already been configured.");
    TLM_LOG_ASSERT(kLogTag, "Pulse SDK configuration failed.");
    return false;
  }
  // The first configuration that reaches this point fixes appSecret_, even when it has none; while
  // appSecret_ is still empty, each configuration also resets the session id.
  if (!appSecret_) {
    appSecret_ = appSecret;
    SessionContext::sharedInstance()->setSessionId(std::nullopt);
  }
  if (!defaultTransmissionTargetToken_) defaultTransmissionTargetToken_ = transmissionTargetToken;
  // Called only so the user-id context exists before the pipeline starts.
  UserIdContext::sharedInstance();
  initializeChannelGroup();
  // Brings the new pipeline into line with the stored enabled flag and registers the
  // application-state observers on first use.
  applyPipelineEnabledState(isEnabledFlag());
  sdkConfigured_ = true;
  // Once any application configuration has succeeded this flag stays true, even across later
  // library calls.
  configuredFromApplication_ = configuredFromApplication_ || fromApplication;
  // Raises the default log level only in the Other environment, and only when the level was not
  // set by the user.
  if (!Logger::isUserDefinedLogLevel() && Utility::currentAppEnvironment() == Environment::Other) {
    setLogLevel(kDeveloperBuildLogLevel);
  }
  TLM_LOG_INFO(kLogTag, std::string("Pulse SDK configured ") + (fromApplication ? "" : "from a library ") +
                            "successfully.");
  return true;
}

// Builds each piece only once, so repeated configurations from libraries and the application share
// one group, one delegate and one unit; the app secret is pushed to the group on every call.
void Pulse::initializeChannelGroup() {
  std::lock_guard lock(configurationMutex());
  const auto id = installIdInstance();
  if (!eventCollectorChannelDelegate_) {
    eventCollectorChannelDelegate_ = std::make_shared<EventCollectorChannelDelegate>(
        HttpClient::create(), id, appSecret_ ? std::nullopt : logUrl_);
  }
  if (!channelGroup_) {
    // An injected HTTP client takes precedence over a newly created one.
    std::shared_ptr<HttpClientProtocol> client = DependencyConfiguration::httpClient();
    if (!client) client = HttpClient::create();
    auto group = ChannelGroupDefault::create(std::move(client), id,
                                             logUrl_.value_or(std::string(kDefaultIngestionUrl)));
    group->addDelegate(eventCollectorChannelDelegate_);
    channelGroup_ = group;
    {
      std::lock_guard guard(handlerLock_);
      handlerGroup_ = group;
    }
    // Applies a storage size that setMaxStorageSize recorded before any group existed, then clears
    // the request so it is applied only once.
    if (requestedMaxStorageSizeInBytes_) {
      group->setMaxStorageSize(*requestedMaxStorageSizeInBytes_, std::move(maxStorageSizeCompletionHandler_));
      maxStorageSizeCompletionHandler_ = nullptr;
      requestedMaxStorageSizeInBytes_.reset();
    }
  }
  channelGroup_->setAppSecret(appSecret_);
  // The instance's own unit, named by the group id, carries the start-service logs.
  if (!channelUnit_) {
    channelUnit_ = channelGroup_->addChannelUnitWithConfiguration(
        std::make_shared<ChannelUnitConfiguration>(std::string(kGroupId)));
  }
}

// ---- Services.

void Pulse::startServices(const std::vector<ServiceClass>& services, const std::optional<std::string>& appSecret,
                          const std::optional<std::string>& transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(configurationMutex());
  // Reached after a failed configuration too, so it does nothing unless the SDK is configured.
  if (!sdkConfigured_) return;
  auto sorted = services;
  // Sorts by descending initialization priority; stable_sort keeps input order among ties, e.g.
  // A(0), B(5), C(5) gives B, C, A, and an invalid service counts as priority 0.
  if (sorted.size() >= 2) {
    const auto priority = [](const ServiceClass& service) -> std::int64_t {
      const auto instance = service ? std::dynamic_pointer_cast<ServiceCommon>(service.sharedInstance()) : nullptr;
      return instance ? instance->initializationPriority() : 0;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ServiceClass& a, const ServiceClass& b) { return priority(a) > priority(b); });
  }
  std::vector<std::string> classNames;
  for (const auto& service : sorted) classNames.push_back(service.className);
  TLM_LOG_VERBOSE(kLogTag, "Start services " + join(classNames, ", ") + " from " +
                               (fromApplication ? "an application" : "a library"));
  std::vector<std::string> started;
  for (const auto& service : sorted) {
    if (startService(service, appSecret, transmissionTargetToken, fromApplication)) {
      // Names are collected only for services that this call actually started or reconfigured.
      started.push_back(serviceNameOf(service, service.sharedInstance()));
    }
  }
  if (!started.empty()) {
    // A library start never sends the start-service log, even when it started services.
    if (fromApplication) sendStartServiceLog(started);
  } else {
    TLM_LOG_DEBUG(kLogTag, "No services have been started.");
  }
}

// Returns true when the service was newly started or, being already running, was reconfigured;
// every refusal returns false.
bool Pulse::startService(const ServiceClass& service, const std::optional<std::string>& appSecret,
                         const std::optional<std::string>& transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(configurationMutex());
  const auto object = service ? service.sharedInstance() : nullptr;
  const auto instance = std::dynamic_pointer_cast<ServiceCommon>(object);
  if (!instance) {
    TLM_LOG_ERROR(kLogTag, "Cannot start service " + (service.className.empty() ? std::string("(null)") : service.className) +
                               ". Provided value is nil or invalid.");
    return false;
  }
  // Also refuses a call made as from the application while only libraries have configured the SDK.
  if (!sdkConfigured_ || (!configuredFromApplication_ && fromApplication)) {
    TLM_LOG_ERROR(kLogTag, "Pulse has not been configured so it couldn't start the service.");
    return false;
  }
  // A service already in the list was started once, even when it is disabled now (and so not
  // "available"): starting it again would give it a second unit that sends its logs twice.
  const bool alreadyStarted = std::find(services_.begin(), services_.end(), instance) != services_.end();
  const bool available = instance->isAvailable() || alreadyStarted;
  // An application starting a service that the application already started is a no-op that does
  // not count as a start.
  if (available && fromApplication && instance->isStartedFromApplication()) return false;
  if (instance->isAppSecretRequired() && (!appSecret || appSecret->empty())) {
    TLM_LOG_ERROR(kLogTag, "Cannot start service " + service.className +
                               ". Pulse was started without app secret, but the service requires it.");
    return false;
  }
  // The disable variable is matched against the same name that serviceNameOf reports.
  if (shouldDisable(serviceNameOf(service, object))) {
    TLM_LOG_DEBUG(kLogTag, "Environment variable to disable service has been set; not starting service " +
                               service.className);
    return false;
  }
  // A new service is recorded before it starts, so a second attempt while it is disabled is still
  // seen as alreadyStarted.
  if (!available) {
    services_.push_back(instance);
    instance->startWithChannelGroup(channelGroup_, appSecret, transmissionTargetToken, fromApplication);
    // A service that comes up enabled while the SDK is disabled is switched off;
    // enabledStateUpdating_ marks the change as made by Pulse while it runs.
    if (service.isEnabled && service.isEnabled() && !isEnabledFlag()) {
      enabledStateUpdating_ = true;
      if (service.setEnabled) service.setEnabled(false);
      enabledStateUpdating_ = false;
    }
    return true;
  }
  // A service that a library started first picks up the application's secret and token when the
  // application starts it.
  if (fromApplication) instance->updateConfigurationWithAppSecret(appSecret, transmissionTargetToken);
  return true;
}

// While the SDK is disabled, the names are kept instead and sent as one log when
// applyPipelineEnabledState next enables the pipeline.
void Pulse::sendStartServiceLog(const std::vector<std::string>& serviceNames) {
  std::lock_guard lock(configurationMutex());
  if (isEnabledFlag()) {
    auto log = std::make_shared<StartServiceLog>();
    log->services = serviceNames;
    log->isEventCollectorEnabled = defaultTransmissionTargetToken_.has_value();
    if (channelUnit_) channelUnit_->enqueueItem(std::move(log), 1);
  } else {
    if (!startedServiceNames_) startedServiceNames_.emplace();
    startedServiceNames_->insert(startedServiceNames_->end(), serviceNames.begin(), serviceNames.end());
  }
}

// ---- Enabled state.

bool Pulse::isEnabledFlag() const {
  // A missing value reads as enabled, so a fresh install starts enabled.
  return PulseUserDefaults::shared()->boolForKey(kEnabledKey, true);
}

// Applies one enabled state to the whole pipeline; callers must store the flag first, since the
// pending start-service log checks the stored flag.
void Pulse::applyPipelineEnabledState(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  // The application-state observers stay registered for the life of the instance; they act only
  // while the SDK is enabled. (Removing them here, under the configuration mutex, could wait for
  // a delivery that itself waits for the mutex.)
  if (observers_.empty()) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handlers hold only a weak reference, so the observers never keep a dropped instance
    // alive.
    const std::weak_ptr<Pulse> weak = weak_from_this();
    observers_.push_back(center.addObserver(platform::kApplicationDidEnterBackgroundNotification, nullptr,
                                            [weak](const platform::Notification&) {
                                              if (const auto self = weak.lock()) self->applicationDidEnterBackground();
                                            }));
    observers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr,
                                            [weak](const platform::Notification&) {
                                              if (const auto self = weak.lock()) self->applicationWillEnterForeground();
                                            }));
  }
  observingApplicationState_ = isEnabled;
  // Disabling wipes device, session and user-id history; the current session is kept.
  if (!isEnabled) {
    DeviceTracker::sharedInstance()->clearDevices();
    SessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
    UserIdContext::sharedInstance()->clearUserIdHistory();
  }
  if (channelGroup_) channelGroup_->setEnabled(isEnabled, true);
  // The names are moved out and the optional reset before sending, so the send goes to the unit
  // instead of buffering them again.
  if (isEnabled && startedServiceNames_) {
    const auto names = std::move(*startedServiceNames_);
    startedServiceNames_.reset();
    sendStartServiceLog(names);
  }
}

// The handlers use the atomic flag and handlerLock_ only, never the configuration mutex, so a
// notification cannot block on configuration work.
void Pulse::applicationDidEnterBackground() {
  if (!observingApplicationState_) return;
  std::shared_ptr<ChannelGroupProtocol> group;
  {
    std::lock_guard guard(handlerLock_);
    group = handlerGroup_.lock();
  }
  // Pauses with this instance as key; resuming with the same key in the foreground handler lifts
  // that pause.
  if (group) group->pauseWithIdentifyingObject(shared_from_this());
}

void Pulse::applicationWillEnterForeground() {
  if (!observingApplicationState_) return;
  std::shared_ptr<ChannelGroupProtocol> group;
  {
    std::lock_guard guard(handlerLock_);
    group = handlerGroup_.lock();
  }
  if (group) group->resumeWithIdentifyingObject(shared_from_this());
}

// The flag is written and the pipeline changed only when the value differs, but every started
// service gets the class-level switch on every call.
void Pulse::setEnabledInstance(bool isEnabled) {
  std::lock_guard lock(configurationMutex());
  if (!canBeUsed()) return;
  enabledStateUpdating_ = true;
  if (isEnabledFlag() != isEnabled) {
    PulseUserDefaults::shared()->setObject(isEnabled, kEnabledKey);
    applyPipelineEnabledState(isEnabled);
  }
  // Looked up by descriptor-less instance: the services' class-level switch.
  for (const auto& service : services_) {
    if (const auto switchable = std::dynamic_pointer_cast<Service>(service)) switchable->classSetEnabled(isEnabled);
  }
  enabledStateUpdating_ = false;
  TLM_LOG_INFO(kLogTag, std::string("Pulse SDK ") + (isEnabled ? "enabled" : "disabled") + ".");
}

// Reports false whenever the SDK is unconfigured, whatever the stored flag says.
bool Pulse::isEnabled() {
  const auto self = sharedInstance();
  std::lock_guard lock(configurationMutex());
  if (!self->canBeUsed()) return false;
  return self->isEnabledFlag();
}

void Pulse::setEnabled(bool isEnabled) { sharedInstance()->setEnabledInstance(isEnabled); }

// Logs the not-configured message on each failed check, so callers need not log it themselves.
bool Pulse::canBeUsed() const {
  std::lock_guard lock(configurationMutex());
  if (sdkConfigured_) return true;
  TLM_LOG_ERROR(kLogTag, kNotConfiguredMessage);
  return false;
}

// ---- Network requests.

bool Pulse::isNetworkRequestsAllowed() {
  // Called only so that the instance, and with it the key migration in the constructor, exists
  // before the flag is read.
  sharedInstance();
  return networkRequestsAllowed();
}

void Pulse::setNetworkRequestsAllowed(bool isAllowed) { sharedInstance()->setNetworkRequestsAllowedInstance(isAllowed); }

void Pulse::setNetworkRequestsAllowedInstance(bool isAllowed) {
  std::lock_guard lock(configurationMutex());
  TLM_LOG_INFO(kLogTag,
               std::string("Pulse SDK network requests are ") + (isAllowed ? "allowed" : "forbidden") + ".");
  // The choice is stored even before configuration; the group is paused or resumed only when it
  // already exists.
  PulseUserDefaults::shared()->setObject(isAllowed, kNetworkRequestsAllowedKey);
  if (!canBeUsed() || !channelGroup_) return;
  // The group itself is the pause key here, a different key from the one the background handlers
  // use.
  const IdentifyingObject identifyingObject = channelGroup_;
  if (isAllowed) {
    channelGroup_->resumeWithIdentifyingObject(identifyingObject);
  } else {
    channelGroup_->pauseWithIdentifyingObject(identifyingObject);
  }
}

// ---- Log URL.

std::optional<std::string> Pulse::logUrl() {
  const auto self = sharedInstance();
  std::lock_guard lock(configurationMutex());
  return self->logUrl_;
}

void Pulse::setLogUrl(const std::string& logUrl) { sharedInstance()->setLogUrlInstance(logUrl); }

// The URL is always recorded; it reaches the group when there is an app secret and the Event
// Collector delegate otherwise.
void Pulse::setLogUrlInstance(const std::string& logUrl) {
  std::lock_guard lock(configurationMutex());
  logUrl_ = logUrl;
  if (!channelGroup_) return;
  if (appSecret_) {
    TLM_LOG_INFO(kLogTag, "The log url of Pulse endpoint was changed to " + logUrl);
    channelGroup_->setLogUrl(logUrl);
  } else {
    TLM_LOG_INFO(kLogTag, "The log url of Event Collector endpoint was changed to " + logUrl);
    if (eventCollectorChannelDelegate_) eventCollectorChannelDelegate_->setLogUrl(logUrl);
  }
}

// ---- Install id.

platform::Uuid Pulse::installId() { return sharedInstance()->installIdInstance(); }

// Loaded once and cached: a stored string that parses is reused, and a missing or unparsable value
// is replaced by a random id that is written back.
platform::Uuid Pulse::installIdInstance() {
  std::lock_guard lock(configurationMutex());
  if (!installId_) {
    const auto stored = PulseUserDefaults::shared()->objectForKey(kInstallIdKey);
    if (stored && stored->isString()) installId_ = platform::Uuid::parse(stored->string());
    if (!installId_) {
      installId_ = platform::Uuid::random();
      PulseUserDefaults::shared()->setObject(installId_->string(), kInstallIdKey);
    }
  }
  return *installId_;
}

// ---- Storage size.

void Pulse::setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler) {
  sharedInstance()->setMaxStorageSizeInstance(sizeInBytes, std::move(completionHandler));
}

void Pulse::setMaxStorageSizeInstance(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler) {
  // Checked before the lock: 24575 bytes is refused at once with false, 24576 is accepted.
  if (sizeInBytes < kMinimumStorageSize) {
    if (completionHandler) completionHandler(false);
    TLM_LOG_WARNING(kLogTag, "Cannot set storage size to " + std::to_string(sizeInBytes) +
                                 " bytes, minimum value is " + std::to_string(kMinimumStorageSize) + " bytes");
    return;
  }
  bool refused = false;
  {
    std::lock_guard lock(configurationMutex());
    // The first call uses up the one allowed call even when it is then refused because the
    // application already configured the SDK.
    if (setMaxStorageSizeHasBeenCalled_) {
      TLM_LOG_WARNING(kLogTag, "setMaxStorageSize:completionHandler: may only be called once per app launch");
      refused = true;
    } else {
      setMaxStorageSizeHasBeenCalled_ = true;
      if (configuredFromApplication_) {
        TLM_LOG_WARNING(kLogTag, "Unable to set storage size after the application has configured Pulse");
        refused = true;
      } else if (channelGroup_) {
        channelGroup_->setMaxStorageSize(sizeInBytes, std::move(completionHandler));
      } else {
        // Kept until initializeChannelGroup creates the group and applies it.
        requestedMaxStorageSizeInBytes_ = sizeInBytes;
        maxStorageSizeCompletionHandler_ = std::move(completionHandler);
      }
    }
  }
  // Called outside the lock; in the branch that passed the handler to the group it was moved out,
  // so this check skips it.
  if (refused && completionHandler) completionHandler(false);
}

// ---- User id.

std::optional<std::string> Pulse::userId() { return UserIdContext::sharedInstance()->userId(); }

void Pulse::setUserId(const std::optional<std::string>& userId) { sharedInstance()->setUserIdInstance(userId); }

// The flags are copied under the mutex and the id is validated after the lock is released.
void Pulse::setUserIdInstance(const std::optional<std::string>& userId) {
  bool secret = false;
  bool token = false;
  {
    std::lock_guard lock(configurationMutex());
    if (!configuredFromApplication_) {
      TLM_LOG_ERROR(kLogTag, "Pulse must be configured from application, libraries cannot call setUserId.");
      return;
    }
    secret = appSecret_.has_value();
    token = defaultTransmissionTargetToken_.has_value();
  }
  if (!secret && !token) {
    TLM_LOG_ERROR(kLogTag, "Pulse must be configured with a secret from application to call setUserId.");
    return;
  }
  if (userId) {
    // An empty optional skips validation and clears the user id; with both secret and token, the
    // id must pass both checks.
    if (secret && !UserIdContext::isUserIdValidForPulse(userId)) return;
    if (token && !UserIdContext::isUserIdValidForEventCollector(userId)) return;
  }
  UserIdContext::sharedInstance()->setUserId(userId);
}

// ---- Logger, device and environment.

LogLevel Pulse::logLevel() { return Logger::currentLogLevel(); }

// Setting the level also writes out the traces held by the delegate forwarder.
void Pulse::setLogLevel(LogLevel level) {
  Logger::setCurrentLogLevel(level);
  AppDelegateForwarder::flushTraceBuffer();
}

LogHandler Pulse::logHandler() { return Logger::logHandler(); }
void Pulse::setLogHandler(LogHandler handler) { Logger::setLogHandler(std::move(handler)); }

std::shared_ptr<const WrapperSdk> Pulse::wrapperSdk() { return DeviceTracker::sharedInstance()->wrapperSdk(); }
void Pulse::setWrapperSdk(std::shared_ptr<const WrapperSdk> wrapperSdk) {
  DeviceTracker::sharedInstance()->setWrapperSdk(std::move(wrapperSdk));
}
std::optional<std::string> Pulse::countryCode() { return DeviceTracker::sharedInstance()->countryCode(); }
void Pulse::setCountryCode(std::optional<std::string> countryCode) {
  DeviceTracker::sharedInstance()->setCountryCode(std::move(countryCode));
}

bool Pulse::isAppDelegateForwarderEnabled() { return AppDelegateForwarder::sharedInstance()->isEnabled(); }

bool Pulse::isRunningInPulseTestCloud() {
  // Only the exact value "1" counts; "true" or " 1" do not.
  const char* value = std::getenv(kRunningInPulseVariable);
  return value != nullptr && std::string_view(value) == "1";
}

bool Pulse::isDebuggerAttached() { return platform::Application::isDebuggerAttached(); }

std::string_view Pulse::sdkVersion() { return Utility::sdkVersion(); }

// Splits the variable on commas and trims each item, e.g. "Crashes, Analytics" disables
// "Analytics"; "All" disables every service and matching is case-sensitive.
bool Pulse::shouldDisable(std::string_view serviceName) {
  const char* value = std::getenv(kDisableVariable);
  if (value == nullptr) return false;
  std::string_view rest(value);
  while (true) {
    const auto comma = rest.find(',');
    const auto item = trim(rest.substr(0, comma));
    if (item == serviceName || item == "All") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Requires both flags, so a configuration made only by libraries reports false.
bool Pulse::isConfigured() {
  const auto self = sharedInstance();
  std::lock_guard lock(configurationMutex());
  return self->sdkConfigured_ && self->configuredFromApplication_;
}

// ---- Instance accessors.

bool Pulse::isSdkConfigured() const {
  // Each accessor below reads under the configuration mutex and returns a copy, so the caller
  // keeps a snapshot after the lock is released.
  std::lock_guard lock(configurationMutex());
  return sdkConfigured_;
}
bool Pulse::isConfiguredFromApplication() const {
  std::lock_guard lock(configurationMutex());
  return configuredFromApplication_;
}
bool Pulse::isEnabledStateUpdating() const {
  std::lock_guard lock(configurationMutex());
  return enabledStateUpdating_;
}
std::optional<std::string> Pulse::appSecret() const {
  std::lock_guard lock(configurationMutex());
  return appSecret_;
}
std::optional<std::string> Pulse::defaultTransmissionTargetToken() const {
  std::lock_guard lock(configurationMutex());
  return defaultTransmissionTargetToken_;
}
std::shared_ptr<ChannelGroupProtocol> Pulse::channelGroup() const {
  std::lock_guard lock(configurationMutex());
  return channelGroup_;
}
std::shared_ptr<ChannelUnitProtocol> Pulse::channelUnit() const {
  std::lock_guard lock(configurationMutex());
  return channelUnit_;
}
std::shared_ptr<EventCollectorChannelDelegate> Pulse::eventCollectorChannelDelegate() const {
  std::lock_guard lock(configurationMutex());
  return eventCollectorChannelDelegate_;
}
std::vector<std::shared_ptr<ServiceCommon>> Pulse::services() const {
  std::lock_guard lock(configurationMutex());
  return services_;
}

}  // namespace tlm
