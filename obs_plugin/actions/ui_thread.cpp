#include "ui_thread.hpp"

#include <obs.h>

void run_on_ui_thread(void (*task)(void *), void *param)
{
	obs_queue_task(OBS_TASK_UI, task, param, true);
}
