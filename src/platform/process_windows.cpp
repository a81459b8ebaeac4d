#include "platform/process.h"

#include "platform/errors.h"
#include "platform/system_info.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <utility>

namespace quarzel::platform {

namespace {

using windows::last_error;
using windows::to_wide;

// Names the inherited pipe handle through which a fresh worker receives its payload.
constexpr const char* k_worker_pipe_variable = "QUARZEL_WORKER_PIPE";

// What a terminated process ends with: the status SIGTERM gives on POSIX (256 - 15).
constexpr UINT k_terminated_status = 241;

HANDLE as_handle(ProcessId pid)
{
  return reinterpret_cast<HANDLE>(pid);
}

class Handle
{
public:
  explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
  ~Handle()
  {
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) {
      CloseHandle(m_handle);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  HANDLE* out() { return &m_handle; }
  HANDLE release() { return std::exchange(m_handle, nullptr); }

private:
  HANDLE m_handle;
};

// The handles a child may inherit, and no others: CreateProcess would otherwise hand it every
// inheritable handle of this process, including ones made inheritable for another child.
class InheritedHandles
{
public:
  explicit InheritedHandles(const std::vector<HANDLE>& extra)
  {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE standard = GetStdHandle(which);
      if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
        continue;
      }
      // Only inheritable handles may be listed, and one we were given need not be.
      if (!SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        continue;
      }
      add(standard);
    }
    for (HANDLE handle : extra) {
      add(handle);
    }
    if (m_handles.empty()) {
      return;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_buffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      throw Error("Failed to prepare a process's handles: " + last_error().message());
    }
    m_list = list;
    if (!UpdateProcThreadAttribute(m_list,
                                   0,
                                   PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   m_handles.data(),
                                   m_handles.size() * sizeof(HANDLE),
                                   nullptr,
                                   nullptr)) {
      throw Error("Failed to prepare a process's handles: " + last_error().message());
    }
  }
  ~InheritedHandles()
  {
    if (m_list != nullptr) {
      DeleteProcThreadAttributeList(m_list);
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_list; }

private:
  // The system refuses a list that names one handle twice.
  void add(HANDLE handle)
  {
    if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end()) {
      m_handles.push_back(handle);
    }
  }

  std::vector<HANDLE> m_handles;
  std::vector<unsigned char> m_buffer;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Starts a process with the standard handles and `extra` inherited. `application` null means the
// program named by args[0] is looked up the way CreateProcess looks it up (the search path among
// others). The caller owns both handles of the result.
PROCESS_INFORMATION create_process(const std::string& program,
                                   const wchar_t* application,
                                   const std::vector<std::string>& args,
                                   DWORD flags,
                                   const std::vector<HANDLE>& extra = {})
{
  std::wstring command_line = to_wide(join_windows_command_line(args));
  STARTUPINFOEXW info = {};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const InheritedHandles inherited(extra);
  info.lpAttributeList = inherited.list();
  const BOOL inherit = inherited.list() != nullptr;
  if (inherit) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // No CREATE_NEW_PROCESS_GROUP: the child shares the console and its Ctrl+C with us.
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application,
                      command_line.data(),
                      nullptr,
                      nullptr,
                      inherit,
                      flags | CREATE_UNICODE_ENVIRONMENT,
                      nullptr,
                      nullptr,
                      &info.StartupInfo,
                      &process)) {
    throw Error("Failed to start " + program + ": " + last_error().message());
  }
  return process;
}

ProcessId started(PROCESS_INFORMATION process)
{
  CloseHandle(process.hThread);
  // The process handle is never closed: the id stays valid for wait_process after the process
  // has ended, and the system frees it with this process.
  return reinterpret_cast<ProcessId>(process.hProcess);
}

// Sets the variable for the processes started while this lives, and removes it afterwards.
class ScopedVariable
{
public:
  ScopedVariable(const char* name, const std::wstring& value) : m_name(to_wide(name))
  {
    SetEnvironmentVariableW(m_name.c_str(), value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(m_name.c_str(), nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  std::wstring m_name;
};

// A job that ends its processes when its last handle closes. Its handle is never closed by us:
// the system closes it when this process ends, however it ends (killed included), and so ends
// the worker with it.
HANDLE job_ending_with_this_process()
{
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    throw Error("Failed to start a worker process: " + last_error().message());
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    const std::error_code ec = last_error();
    CloseHandle(job);
    throw Error("Failed to start a worker process: " + ec.message());
  }
  return job;
}

void write_all(HANDLE pipe, const std::string& data)
{
  std::string_view rest = data;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) {
      throw Error("Failed to hand the worker process its task: " + last_error().message());
    }
    rest.remove_prefix(written);
  }
}

} // namespace

ProcessId spawn_process(const std::string& program, const std::vector<std::string>& args)
{
  const std::wstring application = to_wide(program);
  return started(create_process(program, application.c_str(), args, 0));
}

ProcessId spawn_process_search_path(const std::string& program, const std::vector<std::string>& args)
{
  return started(create_process(program, nullptr, args, 0));
}

int wait_process(ProcessId pid)
{
  if (WaitForSingleObject(as_handle(pid), INFINITE) == WAIT_FAILED) {
    throw Error("Failed to wait for a process: " + last_error().message());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(pid), &code)) {
    throw Error("Failed to read a process's exit code: " + last_error().message());
  }
  // Passed on whole: an exit code beyond 255 (an NTSTATUS of a crash) stays what it is.
  return static_cast<int>(code);
}

int wait_process_forwarding(ProcessId pid, TerminationForwarding& /*forwarding*/)
{
  return wait_process(pid);
}

ProcessId start_worker(const std::string& payload, WorkerEntry /*entry*/)
{
  // No fork here: the worker is this executable started afresh; its main takes the payload
  // (take_worker_payload) and hands it to the entry. The payload goes through a pipe, never on
  // the command line, where every user of the machine could read it.
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0) ||
      !SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw Error("Failed to start a worker process: " + last_error().message());
  }
  const HANDLE job = job_ending_with_this_process();
  const std::filesystem::path executable = executable_path();
  const std::string executable_text = windows::to_utf8(executable.native());
  PROCESS_INFORMATION process;
  {
    const ScopedVariable pipe_name(k_worker_pipe_variable,
                                   std::to_wstring(reinterpret_cast<std::uintptr_t>(read_end.get())));
    // Suspended until it is in the job, so that it cannot outlive us even for a moment.
    process = create_process(
        executable_text, executable.c_str(), {executable_text}, CREATE_SUSPENDED, {read_end.get()});
  }
  CloseHandle(read_end.release());
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    const std::error_code ec = last_error();
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    throw Error("Failed to start a worker process: " + ec.message());
  }
  ResumeThread(process.hThread);
  const ProcessId worker = started(process);
  write_all(write_end.get(), payload);
  return worker;
}

std::optional<std::string> take_worker_payload()
{
  const auto variable = get_env(k_worker_pipe_variable);
  if (!variable) {
    return std::nullopt;
  }
  // Nothing this worker starts is a worker.
  SetEnvironmentVariableW(to_wide(k_worker_pipe_variable).c_str(), nullptr);
  const bool digits = !variable->empty() && std::all_of(variable->begin(), variable->end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  const HANDLE pipe = digits ? reinterpret_cast<HANDLE>(std::stoull(*variable)) : INVALID_HANDLE_VALUE;
  if (!digits || GetFileType(pipe) != FILE_TYPE_PIPE) {
    throw Error(std::string(k_worker_pipe_variable) + " does not name the pipe of a worker process");
  }
  const Handle owned(pipe);
  std::string payload;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr)) {
      // The writer has closed its end: the whole payload is here.
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        return payload;
      }
      throw Error("Failed to read the worker's task: " + last_error().message());
    }
    if (got == 0) {
      return payload;
    }
    payload.append(buffer, got);
  }
}

bool is_running(ProcessId pid)
{
  return WaitForSingleObject(as_handle(pid), 0) == WAIT_TIMEOUT;
}

void terminate_process(ProcessId pid)
{
  TerminateProcess(as_handle(pid), k_terminated_status);
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/)
{
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    throw Error("Cannot read the command line: " + last_error().message());
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(windows::to_utf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

} // namespace quarzel::platform
