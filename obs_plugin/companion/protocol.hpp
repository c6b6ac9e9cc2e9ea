/*
 * Supplies the fixed strings that requests.cpp writes into outgoing JSON and message_handler.cpp
 * compares with incoming messages, so changing one can affect both directions.
 */
#pragma once

// The companion's protocol: paths, verbs, result code and the integration's
// identity, each spelled once.

inline constexpr char verb_set[] = "SET";
inline constexpr char verb_subscribe[] = "SUBSCRIBE";
inline constexpr char verb_broadcast[] = "BROADCAST";

inline constexpr char result_success[] = "SUCCESS";

inline constexpr char register_path[] = "/api/v1/integration/register";
// Used both ways with verb SET: activate_integration sends it, and the reply is recognised by the
// same pair.
inline constexpr char activate_path[] = "/api/v1/integration/activate";
// Subscribed to with SUBSCRIBE; invocations then arrive on the same path with BROADCAST.
inline constexpr char invoke_path[] = "/api/v1/integration/sdk/action/invoke";
inline constexpr char deactivate_path[] = "/api/v1/integration/deactivate";
inline constexpr char actions_register_path[] = "/api/v1/actions/register";
inline constexpr char status_path[] = "/api/v1/integration/obs/status";

inline constexpr char sdk_type_action[] = "ACTION";

inline constexpr char integration_identifier[] = "varn_obs_plugin";
inline constexpr char integration_name_key[] = "APPLET_OBS_NAME";
inline constexpr char integration_author[] = "Varnell";
inline constexpr char module_description[] = "A Varnell plugin for Open Broadcaster Software, exposing additional "
					     "actions to Quillon.";
