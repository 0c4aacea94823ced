#pragma once
// A folder picker for declarative screens: the document picker in folder mode, opening in place,
// whose delegate hands the first picked folder to didPickURL. An empty pick or a cancel calls
// nothing. The picker closes itself; the screen presents it through presentWhen.
#include <filesystem>
#include <functional>
#include <memory>

#include "ui/pickers.h"

namespace velto {

class DocumentPickerView {
 public:
  explicit DocumentPickerView(std::function<void(const std::filesystem::path&)> didPickURL);

  class Coordinator : public ui::DocumentPickerDelegate {
   public:
    explicit Coordinator(std::function<void(const std::filesystem::path&)> didPickURL)
        : didPickURL_(std::move(didPickURL)) {}
    void didPickDocuments(ui::DocumentPickerController& picker, const std::vector<std::filesystem::path>& urls) override;

   private:
    std::function<void(const std::filesystem::path&)> didPickURL_;
  };

  // A new picker with the coordinator as its delegate. Main thread.
  std::shared_ptr<ui::DocumentPickerController> makeController() const;
  const std::shared_ptr<Coordinator>& coordinator() const { return coordinator_; }

 private:
  std::shared_ptr<Coordinator> coordinator_;
};

}  // namespace velto
