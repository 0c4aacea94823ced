#pragma once
// Where feedback goes: the e-mail service's server token, its send endpoint and the address that
// receives the feedback. Each is the environment variable, then the user default, then the built-in
// value (the endpoint has none: without it the form cannot send). Read when a form is made. Qt-free.
#include <optional>
#include <string>

#include "settings/product_page.h"

namespace velto {

inline constexpr const char* kFeedbackTokenVariable = "VELTO_FEEDBACK_TOKEN";
inline constexpr const char* kFeedbackTokenKey = "VeltoFeedbackToken";
inline constexpr const char* kFeedbackURLVariable = "VELTO_FEEDBACK_URL";
inline constexpr const char* kFeedbackURLKey = "VeltoFeedbackURL";
inline constexpr const char* kFeedbackEmailVariable = "VELTO_FEEDBACK_EMAIL";
inline constexpr const char* kFeedbackEmailKey = "VeltoFeedbackEmail";
inline constexpr const char* kDefaultFeedbackEmail = "feedback@velto.invalid";
// The path of the service's send call, whatever path the setting names.
inline constexpr const char* kFeedbackEndpointPath = "/email";

struct FeedbackConfiguration {
  std::string token;
  std::optional<std::string> endpoint;  // an http(s) URL ending in kFeedbackEndpointPath
  std::string recipient;
};

FeedbackConfiguration feedbackConfiguration();

// The send URL made from a setting: https (or http, for a loopback or local relay) with a host and
// an optional port; the path becomes kFeedbackEndpointPath. None for anything else.
std::optional<std::string> feedbackEndpoint(const std::string& setting);

// The token the build supplies when neither the environment nor the user defaults give one.
std::string builtInFeedbackToken();

// The maker's desktop product page: the environment variable, then the user default, then the
// build's value.
inline constexpr const char* kProductPageURLVariable = "VELTO_PRODUCT_PAGE_URL";
inline constexpr const char* kProductPageURLKey = "VeltoProductPageURL";
std::string productPageURL();
std::string builtInProductPageURL();

}  // namespace velto
