// The failure guard of the command-line programs. The order of the catch
// clauses matters: a KeyError is a tav::Error but only the release program
// treats it as an expected failure.
#include "release/command.h"

#include <iostream>
#include <system_error>

#include "base/errors.h"
#include "release/release.h"
#include "server/instance_lock.h"
#include "store/db.h"

namespace tav::release {

int guarded(const std::function<void()>& body, std::string_view prefix, bool key_errors) {
  auto line = [](std::string_view head, const std::exception& e) {
    std::cout.flush();
    std::cerr << head << e.what() << "\n";
    std::cerr.flush();
  };
  try {
    body();
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const server::InstanceBusy& e) {
    line("", e);
    return 1;
  } catch (const KeyError& e) {
    line(key_errors ? prefix : "未预期的错误：", e);
    return key_errors ? 1 : 70;
  } catch (const ValueError& e) {
    line(prefix, e);
  } catch (const std::system_error& e) {
    line(prefix, e);
  } catch (const db::DatabaseError& e) {
    line(prefix, e);
  } catch (const ChildFailed& e) {
    line(prefix, e);
  } catch (const ArchiveError& e) {
    line(prefix, e);
  } catch (const std::exception& e) {
    line("未预期的错误：", e);
    return 70;
  }
  return 1;
}

}  // namespace tav::release
