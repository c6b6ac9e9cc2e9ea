#include "dispatch.hpp"

#include "companion/client_thread_control.hpp"
#include "ui_thread.hpp"
#include "vocabulary.hpp"

namespace {

struct invocation_scope {
	invocation_scope() = default;
	invocation_scope(const invocation_scope &) = delete;
	invocation_scope &operator=(const invocation_scope &) = delete;
	~invocation_scope() { end_invocation(); }
};

} // namespace

void dispatch_invocation(const std::string &action_id, const action_parameters &parameters)
{
	for (const auto &action : action_table) {
		if (action.id != action_id)
			continue;
		// Once OBS's exit has begun nothing more is carried out.
		if (!begin_invocation())
			return;
		invocation_scope scope;
		if (!action.on_ui_thread())
			action.handler(parameters);
		else if (accepts_parameters(action, parameters))
			// The handler checks again there; refused parameters
			// must not cost OBS's UI thread anything.
			run_on_ui_thread(action.handler, parameters);
		return;
	}
}
