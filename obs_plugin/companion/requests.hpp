/*
 * Requests to the companion, each skipped while the link is down.
 */
#pragma once

bool register_integration();
bool activate_integration();
bool subscribe_action_invoke();
void deactivate_integration();
