#pragma once

// The transaction folder on disk: journal files created whole under a new name
// and sharing nothing, read back only through the trusted-boundary check of native Program
// Files, and renamed without ever replacing a file.

#include <string>

#include "base/uuid.h"
#include "upgrade/journal.h"

namespace quillet::upgrade {

class NativeTransactionFiles final : public TransactionFiles {
 public:
  // `program_files` is native Program Files as a Windows path, the boundary of every check.
  explicit NativeTransactionFiles(std::string program_files) : program_files_(std::move(program_files)) {}

  Result<void> create_flushed(std::string_view name, std::string_view bytes) override;
  Result<std::string> read_at_most(std::string_view name, std::size_t limit) override;
  Result<void> rename_without_replacing(std::string_view from, std::string_view to) override;
  Result<bool> present(std::string_view below_program_files) override;
  Result<void> move_below(std::string_view from, std::string_view to) override;
  Result<void> delete_below(std::string_view path) override;
  Result<void> remove_folder_below(std::string_view path) override;
  void remove_abandoned_staged_files() override;

  const std::string& program_files() const { return program_files_; }

 private:
  std::string below(std::string_view relative) const;
  std::string program_files_;
  base::RandomUuidSource uuids_{};
};

}  // namespace quillet::upgrade
