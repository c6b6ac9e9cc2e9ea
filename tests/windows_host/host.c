/*
 * A minimal libobs host for Windows: starts a real obs.dll without any user
 * interface, opens and initialises the modules named on the command line,
 * runs until told to stop, shuts libobs down and reports libobs's count of
 * allocations still held.
 *
 * usage: windows_libobs_host REPORT_FILE OBS_BIN_DIR [MODULE_DLL...]
 *
 * The report goes to a file of its own, since modules and their libraries
 * write to stdout and stderr through runtimes of their own, whose buffers
 * would cut into our lines. One line per event, flushed at once:
 *   VERSION <libobs version string> <obs_get_version() in hex>
 *   LOG <level> <text>          every libobs log line
 *   OPEN <rc> <path>            obs_open_module's result
 *   INIT <ok> <ms> <path>       obs_init_module's result and time
 *   READY                       obs_post_load_modules has returned
 *   UI_TASKS <n>                UI tasks run on the host's UI thread
 *   ALLOCS <n>                  bnum_allocs() after obs_shutdown
 *   EXIT <code>
 * After READY the host reads stdin until a line "stop" or end of input.
 */

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The few libobs functions the host calls, declared from their signatures in
 * libobs's public headers. */
typedef struct obs_module obs_module_t;
typedef void (*obs_task_t)(void *param);
typedef void (*obs_task_handler_t)(obs_task_t task, void *param, bool wait);
typedef void (*log_handler_t)(int lvl, const char *msg, va_list args, void *p);

static bool (*obs_startup)(const char *locale, const char *module_config_path, void *store);
static void (*obs_shutdown)(void);
static const char *(*obs_get_version_string)(void);
static uint32_t (*obs_get_version)(void);
static void (*obs_set_ui_task_handler)(obs_task_handler_t handler);
static int (*obs_open_module)(obs_module_t **module, const char *path, const char *data_path);
static bool (*obs_init_module)(obs_module_t *module);
static void (*obs_post_load_modules)(void);
static void (*obs_log_loaded_modules)(void);
static long (*bnum_allocs)(void);
static void (*base_set_log_handler)(log_handler_t handler, void *param);

static CRITICAL_SECTION output_lock;
static FILE *report;

static void say(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	EnterCriticalSection(&output_lock);
	vfprintf(report, format, args);
	fputc('\n', report);
	fflush(report);
	LeaveCriticalSection(&output_lock);
	va_end(args);
}

static void on_log(int level, const char *format, va_list args, void *param)
{
	char text[4096];
	(void)param;
	vsnprintf(text, sizeof(text), format, args);
	/* One log line per output line, whatever the message holds. */
	for (char *c = text; *c; ++c) {
		if (*c == '\n' || *c == '\r')
			*c = ' ';
	}
	say("LOG %d %s", level, text);
}

/* The UI thread: runs queued tasks one at a time, in the order queued. */
struct ui_task {
	obs_task_t task;
	void *param;
	bool done;
	/* Queued without a waiter: the UI thread frees it once run. */
	bool owned_by_queue;
	struct ui_task *next;
};

static CRITICAL_SECTION ui_lock;
static CONDITION_VARIABLE ui_wake;
static CONDITION_VARIABLE ui_done;
static struct ui_task *ui_head;
static struct ui_task *ui_tail;
static bool ui_stopping;
static DWORD ui_thread_id;
static long ui_tasks_run;

static DWORD WINAPI ui_thread_main(LPVOID unused)
{
	(void)unused;
	EnterCriticalSection(&ui_lock);
	for (;;) {
		while (!ui_head && !ui_stopping)
			SleepConditionVariableCS(&ui_wake, &ui_lock, INFINITE);
		if (!ui_head)
			break;
		struct ui_task *item = ui_head;
		ui_head = item->next;
		if (!ui_head)
			ui_tail = NULL;
		LeaveCriticalSection(&ui_lock);
		item->task(item->param);
		EnterCriticalSection(&ui_lock);
		++ui_tasks_run;
		if (item->owned_by_queue) {
			free(item);
		} else {
			item->done = true;
			WakeAllConditionVariable(&ui_done);
		}
	}
	LeaveCriticalSection(&ui_lock);
	return 0;
}

static void ui_task_handler(obs_task_t task, void *param, bool wait)
{
	if (wait && GetCurrentThreadId() == ui_thread_id) {
		/* Waiting on our own queue from the UI thread would never end.
		 */
		task(param);
		return;
	}
	/* A waiting caller's item lives on its stack until it is done. */
	struct ui_task local = {task, param, false, !wait, NULL};
	struct ui_task *item = &local;
	if (!wait) {
		item = malloc(sizeof(*item));
		if (!item) {
			say("LOG 100 host: out of memory queueing a UI task");
			return;
		}
		*item = local;
	}
	EnterCriticalSection(&ui_lock);
	if (ui_tail)
		ui_tail->next = item;
	else
		ui_head = item;
	ui_tail = item;
	WakeConditionVariable(&ui_wake);
	if (wait) {
		while (!item->done)
			SleepConditionVariableCS(&ui_done, &ui_lock, INFINITE);
	}
	LeaveCriticalSection(&ui_lock);
}

static HANDLE ui_start(void)
{
	InitializeCriticalSection(&ui_lock);
	InitializeConditionVariable(&ui_wake);
	InitializeConditionVariable(&ui_done);
	return CreateThread(NULL, 0, ui_thread_main, NULL, 0, &ui_thread_id);
}

static void ui_stop(HANDLE thread)
{
	EnterCriticalSection(&ui_lock);
	ui_stopping = true;
	WakeConditionVariable(&ui_wake);
	LeaveCriticalSection(&ui_lock);
	/* The thread drains the queue before it ends. */
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
}

static bool load_function(HMODULE dll, const char *name, void *slot)
{
	FARPROC address = GetProcAddress(dll, name);
	if (!address) {
		say("LOG 100 host: %s not exported", name);
		return false;
	}
	memcpy(slot, &address, sizeof(address));
	return true;
}

static HMODULE load_dll(const char *dir, const char *name)
{
	char path[MAX_PATH * 2];
	snprintf(path, sizeof(path), "%s\\%s", dir, name);
	HMODULE dll = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
	if (!dll)
		say("LOG 100 host: cannot load %s (error %lu)", path, (unsigned long)GetLastError());
	return dll;
}

static bool load_libobs(const char *bin_dir)
{
	/* Modules import obs.dll and obs-frontend-api.dll by name: loaded
	 * first, from the OBS folder, they are what those imports bind to. */
	SetDllDirectoryA(bin_dir);
	HMODULE obs = load_dll(bin_dir, "obs.dll");
	if (!obs || !load_dll(bin_dir, "obs-frontend-api.dll"))
		return false;
	return load_function(obs, "obs_startup", &obs_startup) && load_function(obs, "obs_shutdown", &obs_shutdown) &&
	       load_function(obs, "obs_get_version_string", &obs_get_version_string) &&
	       load_function(obs, "obs_get_version", &obs_get_version) &&
	       load_function(obs, "obs_set_ui_task_handler", &obs_set_ui_task_handler) &&
	       load_function(obs, "obs_open_module", &obs_open_module) &&
	       load_function(obs, "obs_init_module", &obs_init_module) &&
	       load_function(obs, "obs_post_load_modules", &obs_post_load_modules) &&
	       load_function(obs, "obs_log_loaded_modules", &obs_log_loaded_modules) &&
	       load_function(obs, "bnum_allocs", &bnum_allocs) &&
	       load_function(obs, "base_set_log_handler", &base_set_log_handler);
}

static double now_ms(void)
{
	LARGE_INTEGER frequency, counter;
	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&counter);
	return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static void wait_for_stop(void)
{
	char line[256];
	while (fgets(line, sizeof(line), stdin)) {
		if (strncmp(line, "stop", 4) == 0)
			return;
	}
}

static void open_and_init(const char *path)
{
	char data_dir[MAX_PATH * 2];
	snprintf(data_dir, sizeof(data_dir), "%s", path);
	char *slash = strrchr(data_dir, '\\');
	if (slash)
		*slash = '\0';

	obs_module_t *module = NULL;
	const int rc = obs_open_module(&module, path, data_dir);
	say("OPEN %d %s", rc, path);
	if (rc != 0 || !module)
		return;
	const double start = now_ms();
	const bool ok = obs_init_module(module);
	say("INIT %d %.1f %s", ok ? 1 : 0, now_ms() - start, path);
}

int main(int argc, char **argv)
{
	InitializeCriticalSection(&output_lock);
	if (argc < 3) {
		fprintf(stderr, "usage: %s REPORT_FILE OBS_BIN_DIR [MODULE_DLL...]\n", argv[0]);
		return 2;
	}
	report = fopen(argv[1], "w");
	if (!report) {
		fprintf(stderr, "cannot write %s\n", argv[1]);
		return 2;
	}
	if (!load_libobs(argv[2])) {
		say("EXIT 1");
		return 1;
	}
	base_set_log_handler(on_log, NULL);
	say("VERSION %s %08x", obs_get_version_string(), (unsigned)obs_get_version());

	HANDLE ui_thread = ui_start();
	if (!ui_thread) {
		say("EXIT 1");
		return 1;
	}
	if (!obs_startup("en-US", NULL, NULL)) {
		say("LOG 100 host: obs_startup failed");
		say("EXIT 1");
		return 1;
	}
	/* The handler lives in the libobs context that obs_startup creates. */
	obs_set_ui_task_handler(ui_task_handler);
	for (int i = 3; i < argc; ++i)
		open_and_init(argv[i]);
	/* As OBS's own start-up does: the list of modules loaded. */
	obs_log_loaded_modules();
	obs_post_load_modules();
	say("READY");

	wait_for_stop();

	obs_shutdown();
	ui_stop(ui_thread);
	say("UI_TASKS %ld", ui_tasks_run);
	say("ALLOCS %ld", bnum_allocs());
	say("EXIT 0");
	fclose(report);
	return 0;
}
