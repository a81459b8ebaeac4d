#include "launcher/run.h"

#include "authenticity/signature.h"
#include "common/cancellation.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/options.h"
#include "launcher/background_download.h"
#include "launcher/bootstrap_help.h"
#include "launcher/bootstrap_status.h"
#include "launcher/bootstrap_status_output.h"
#include "launcher/bundle_command.h"
#include "launcher/command_line.h"
#include "launcher/context.h"
#include "launcher/launch.h"
#include "launcher/launch_plan.h"
#include "launcher/local_strategies.h"
#include "launcher/proxies.h"
#include "launcher/settings.h"
#include "launcher/startup.h"
#include "launcher/upgrade_strategies.h"
#include "launcher/verify_signature.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "repository/listing.h"
#include "repository/repository_access.h"
#include "store/store_trust.h"

#include <cstdio>

namespace quarzel {

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& value)
{
  if (value && !value->empty()) {
    return value;
  }
  return std::nullopt;
}

void create_download_directory(const std::filesystem::path& dir)
{
  const std::string problem = "Cannot create the download directory " + dir.string() + ": ";
  if (dir.empty()) {
    throw Error(problem + "the path is empty");
  }
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    return;
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
    throw Error(problem + "something other than a directory is in the way");
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) {
      throw Error(problem + ec.message());
    }
  }
  if (const auto made = platform::make_directory(dir, 0700);
      !made && made.error() != std::errc::file_exists) {
    throw Error(problem + made.error().message());
  }
}

void set_testing_repository(const Settings& settings, Options& options, OptionSources* sources = nullptr)
{
  if (!settings.testing_mode) {
    return;
  }
  options.repository_base_url = "http://localhost:" + settings.testing_port;
  if (sources) {
    (*sources)[OPTION_REPOSITORY_BASE_URL] = {"environment (QUARZEL_TESTING)", options.repository_base_url};
  }
}

// Answers before anything is created (the download directory, the log file): it only looks.
int show_bootstrap_status(const Settings& settings, const CommandLine& line)
{
  OptionSources sources;
  auto loaded = initialize_options(line.config, line.option, false, &sources);
  std::optional<std::string> options_failure;
  if (!loaded) {
    cli_output(loaded.error(), true, Color::red);
    if (!line.json) {
      return 1;
    }
    // A script still gets its object, the failure in it, and the rest as the built-in defaults have
    // it: nothing that was read can be trusted to mean what its author meant.
    options_failure = loaded.error();
    sources.clear();
    loaded = LoadedOptions{};
  }
  set_testing_repository(settings, loaded->options, &sources);
  BootstrapStatus status = gather_bootstrap_status(settings, line, loaded->options, loaded->files, sources);
  if (options_failure) {
    status.problems.insert(status.problems.begin(), *options_failure);
  }
  std::string text = line.json ? bootstrap_status_json(status) : bootstrap_status_text(status);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back(); // cli_output ends the line
  }
  cli_output(text);
  return status.problems.empty() ? 0 : 1;
}

// Chooses exactly one launch strategy; what it decided is carried out by the caller.
Launch choose_launch(const Context& context)
{
  // Every strategy below may run a client from the download directory or install one into it
  // (pruning, which comes first, takes its lock): none of that where other users could write. A
  // listing of the repository or a bundle uses none of it.
  require_trusted_download_dir(context.store.directory());
  // One look at the installed versions serves the whole choice: pruning's, when it runs.
  std::optional<UpgradeCheck> check;
  std::optional<std::string> newest;
  std::optional<std::string> partial_download;
  if (context.auto_upgrade) {
    Pruned pruned = context.store.prune(context.pinned);
    newest = std::move(pruned.newest);
    partial_download = std::move(pruned.kept_partial);
    check = context.store.upgrade_check(
        context.upgrade, context.settings.testing_mode, platform::wall_clock_now(), newest);
    QLOG_DEBUG("can we upgrade?: {} ({})", true_or_false(check->due), check->because);
  } else {
    newest = context.store.find();
  }
  const auto& pinned = context.pinned;
  const LaunchPlan plan = plan_launch({check, pinned, pinned && context.store.find(*pinned), newest});
  switch (plan.strategy) {
  case LaunchStrategy::pinned_from_repository:
    QLOG_INFO("auto upgrade with version");
    return run_pinned_from_repository(context, *pinned);
  case LaunchStrategy::newest_from_repository:
    QLOG_INFO("auto upgrade without version");
    return run_newest_from_repository(context);
  case LaunchStrategy::pinned_installed:
    QLOG_INFO("no auto upgrade with version");
    return run_pinned_installed(context, *pinned);
  case LaunchStrategy::newest_installed:
    break;
  }
  QLOG_INFO("{}", check ? "skipping auto upgrade" : "no auto upgrade without version");
  Launch launch = run_newest_installed(context, newest);
  // A session shorter than the download it started leaves the rest to the next: that one goes on
  // at once, not after the hour, so that short sessions still get their update.
  auto* run = std::get_if<RunClient>(&launch);
  if (run && check && partial_download) {
    run->download = continuation_request(context, *partial_download);
  }
  return launch;
}

// Lists the versions, writes a bundle, or launches; returns the process's status.
int dispatch(const CommandLine& line, const Context& context)
{
  if (line.versions) {
    // Asked for by hand: the listing is fetched whole, and no copy of it is kept. A script tells
    // "nothing listed" (0) from "no listing" (1).
    RepositoryAccess access = context.repository;
    access.kept.reset();
    return show_quarzel_versions(access) ? 0 : 1;
  }
  if (line.bootstrap_bundle) {
    return run_bootstrap_bundle(context, *line.bootstrap_bundle);
  }
  return carry_out(context, choose_launch(context));
}

// How far a run got, for the one catch-all to report a failure that ends it.
struct RunProgress
{
  // Once start-up is done the text may quote a path from the environment or the options: it is
  // escaped (escaping what is escaped already changes nothing).
  bool started = false;
  // Once the launch's context is built, the failure goes to the log too, with what the run was on.
  struct Launching
  {
    std::string download_dir;
    bool auto_upgrade = false;
    std::optional<std::string> pinned;
  };
  std::optional<Launching> launching;
};

// Everything after start-up takes the settings from here or from the context.
int run_steps(const Settings& settings, std::vector<std::string>& argv, RunProgress& progress)
{
  const CommandLine line = parse_command_line(argv);
  // The prefix is the bootstrap's: a mistyped option of its own must not go to the client.
  if (!line.unknown_bootstrap_options.empty()) {
    cli_output(unknown_bootstrap_option_message(line.unknown_bootstrap_options.front()), true, Color::red);
    return 1;
  }
  if (line.bootstrap_help) {
    cli_output(bootstrap_help_text());
    return 0;
  }
  if (line.bootstrap_status) {
    return show_bootstrap_status(settings, line);
  }

  // On every invocation, --bootstrap-version included: what runs later finds its private (0700)
  // home in place.
  create_download_directory(settings.store.directory());

  if (line.bootstrap_version) {
    cli_output("Version: " + BOOTSTRAP_FULL_VERSION());
    return 0;
  }

  // A bad options file is reported before logging exists: the log file is one of its options.
  auto loaded = initialize_options(line.config, line.option, false);
  if (!loaded) {
    cli_output(loaded.error(), true, Color::red);
    return 1;
  }
  Options options = std::move(loaded->options);

  initialize_logging(
      BOOTSTRAP_LOGGER_NAME, options.log_bootstrap_file, options.log_level, settings.store.directory());

  // Checking our own signature needs neither the repository nor the download directory's content.
  if (line.verify_signature) {
    return answer_verify_signature(argv.at(0), settings.public_keys);
  }

  set_testing_repository(settings, options);
  const auto& proxy_password = settings.proxy_password;
  const std::optional<Proxies> proxies =
      set_proxies(line.proxy_host, line.proxy_port, line.proxy_user, proxy_password);
  // A host may carry credentials of its own ("user:secret@host"): they are never logged.
  QLOG_DEBUG("proxy_host:{}, proxy_port: {}, proxy_user: {}, proxy_password:{}",
             line.proxy_host ? display_url(*line.proxy_host) : "None",
             ShownText{value_or_none(line.proxy_port)},
             ShownText{value_or_none(line.proxy_user)},
             true_or_false(proxy_password.has_value()));

  // The command line wins over the options: --upgrade even over a "noup" from either, and a
  // version given on the command line over one from the options.
  const bool noup = line.noup || options.noup;
  QLOG_INFO("no autoupgrade option: {}", true_or_false(noup));
  // The one place the version to run is kept: the options' version stays what the options say.
  const auto pinned = non_empty(line.version) ? non_empty(line.version) : options.version;
  QLOG_INFO("version: {}, ret_options: {}",
            ShownText{value_or_none(pinned)},
            ShownText{options.version.value_or("")});
  // The options' version was checked with the options; one given with -v is checked here.
  if (const auto checked = check_version("-v/--version", pinned.value_or("")); !checked) {
    QLOG_ERROR("{}", checked.error());
    cli_output(checked.error(), true, Color::red);
    return 1;
  }
  RepositoryAccess access = repository_access(options, settings.testing_mode, proxies, settings.ca_bundle);
  access.release =
      ReleaseTrust{options.release_manifest_required, settings.public_keys, settings.store.directory()};
  // From here until a client starts, the user waits for us: an interrupt cancels that work.
  const platform::InterruptNotice interrupts;
  access.cancel = Cancellation(interrupts.flag());
  // A launch's check asks whether the listing and manifest changed since the last one; only the
  // automatic check of the newest version lets a server's max-age space it further.
  access.kept = KeptAnswers{settings.store.directory(), !line.upgrade && !pinned};
  const Context context{settings,
                        std::move(options),
                        settings.store,
                        std::move(access),
                        pinned,
                        line.upgrade,
                        !noup || line.upgrade,
                        client_arguments(argv, pinned.has_value())};
  progress.launching = {context.store.directory().string(), context.auto_upgrade, context.pinned};
  return dispatch(line, context);
}

// The one catch-all of the bootstrap: a failure that ends the run ends it with its text in red.
int report_failure(const std::exception& failure, const RunProgress& progress)
{
  if (const auto& launching = progress.launching) {
    QLOG_ERROR("Failed to run quarzel: {} (download directory {}, auto upgrade {}, pinned version {})",
               ShownText{failure.what()},
               ShownText{launching->download_dir},
               true_or_false(launching->auto_upgrade),
               value_or_none(launching->pinned));
  }
  if (const auto* error = dynamic_cast<const Error*>(&failure); error && !error->cause().empty()) {
    if (progress.launching) {
      QLOG_WARNING("{}", ShownText{error->cause()});
    }
    cli_output(progress.started ? display_text(error->cause()) : error->cause(), true);
  }
  // Its text may quote a listing or a server. A failure of start-up itself is shown as it is.
  cli_output(progress.started ? display_text(failure.what()) : std::string(failure.what()), true, Color::red);
  if (progress.launching) {
    flush_logging();
  }
  return 1;
}

// A cancelled run keeps what the next one continues; the user hears from where.
int report_cancelled(const Cancelled& cancelled, const RunProgress& progress)
{
  if (progress.launching) {
    QLOG_INFO("{}", cancelled.what());
    flush_logging();
  }
  cli_output(cancelled.what(), true);
  return CANCELLED_EXIT_STATUS;
}

int run(const Settings& settings, std::vector<std::string> argv, RunProgress& progress)
{
  progress.started = true;
  const int status = run_steps(settings, argv, progress);
  flush_logging();
  return status;
}

} // namespace

int main_entry(int argc, char** argv)
{
  RunProgress progress;
  try {
    const Settings settings = startup();
    // Where the background download is a fresh start of the executable, it is taken over here
    // and never reaches run; its worker's entry has a catch-all of its own (run_worker_task).
    if (const auto worker_payload = platform::take_worker_payload()) {
      return platform::run_worker_task(run_background_download, *worker_payload);
    }
    return run(settings, platform::command_line_arguments(argc, argv), progress);
  } catch (const Cancelled& cancelled) {
    return report_cancelled(cancelled, progress);
  } catch (const std::exception& failure) {
    return report_failure(failure, progress);
  }
}

} // namespace quarzel
