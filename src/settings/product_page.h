#pragma once
// The maker's desktop product page, as the browser's and the editor's menus open it. Main thread.

namespace velto {

// Asks the desktop to open the product page (productPageURL()). When it cannot (no web browser
// to hand it to), an alert on the window says so and shows the address, ready to copy.
void openProductPage();

// The alert's texts.
inline constexpr const char* kProductPageAlertTitle = "Cannot Open the Page";
inline constexpr const char* kProductPageAlertMessage = "No web browser could be opened for this page. Its address:";
inline constexpr const char* kProductPageCopyAction = "Copy Address";
inline constexpr const char* kProductPageOKAction = "OK";

}  // namespace velto
