#pragma once

#include <obs-frontend-api.h>

void on_frontend_event(enum obs_frontend_event event, void *private_data);
void on_frontend_save(obs_data_t *save_data, bool saving, void *private_data);
