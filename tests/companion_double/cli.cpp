#include "companion_double/companion_double.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>

namespace companion_double {

namespace {

// Keeps one frame on one output line whatever its text holds.
std::string one_line(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for (const char c : text) {
		if (c == '\n')
			out += "\\n";
		else if (c == '\r')
			out += "\\r";
		else
			out += c;
	}
	return out;
}

struct cli_options {
	std::uint16_t port = default_port;
	activation_answer answer;
	bool ok = true;
};

cli_options parse_options(int argc, char **argv)
{
	cli_options options;
	for (int i = 1; i < argc; ++i) {
		const std::string name = argv[i];
		if (i + 1 >= argc) {
			options.ok = false;
			break;
		}
		const std::string value = argv[++i];
		if (name == "--port") {
			try {
				const unsigned long port = std::stoul(value);
				if (port == 0 || port > 65535)
					options.ok = false;
				options.port = static_cast<std::uint16_t>(port);
			} catch (const std::exception &) {
				options.ok = false;
			}
		} else if (name == "--integration-guid") {
			options.answer.integration_guid = value;
		} else if (name == "--instance-guid") {
			options.answer.instance_guid = value;
		} else if (name == "--activation-delay") {
			// Milliseconds before the activation reply goes out.
			try {
				const long delay = std::stol(value);
				if (delay < 0)
					options.ok = false;
				options.answer.timing = answer_timing::delayed;
				options.answer.delay = millis(delay);
			} catch (const std::exception &) {
				options.ok = false;
			}
		} else {
			options.ok = false;
		}
	}
	return options;
}

} // namespace

int run_companion_cli(int argc, char **argv)
{
	const cli_options options = parse_options(argc, argv);
	if (!options.ok) {
		std::cerr << "usage: companion [--port N] [--integration-guid G]"
			     " [--instance-guid G] [--activation-delay MS]\n";
		return 2;
	}

	std::mutex output;
	auto print = [&output](const std::string &line) {
		std::lock_guard<std::mutex> lock(output);
		std::cout << line << '\n' << std::flush;
	};

	companion server(options.port);
	server.set_activation(options.answer);
	observer obs;
	obs.on_frame = [&print](const frame &f) { print("RECV " + std::to_string(f.opcode) + " " + one_line(f.text)); };
	obs.on_open = [&print](std::size_t connection) { print("OPEN " + std::to_string(connection)); };
	obs.on_close = [&print](std::size_t connection, int code) {
		print("CLOSED " + std::to_string(connection) + " " + std::to_string(code));
	};
	server.set_observer(obs);
	try {
		server.start();
	} catch (const std::exception &error) {
		std::cerr << error.what() << '\n';
		return 1;
	}
	print("LISTENING " + std::to_string(options.port));

	std::string line;
	while (std::getline(std::cin, line)) {
		// Input piped in from Windows tools may end its lines with CR.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		bool ok = true;
		if (line.rfind("SEND ", 0) == 0) {
			ok = server.send_text(line.substr(5));
		} else if (line.rfind("SENDBIN ", 0) == 0) {
			ok = server.send_binary(line.substr(8));
		} else if (line == "CLOSE") {
			ok = server.close();
		} else if (line == "DROP") {
			ok = server.drop();
		} else if (line == "QUIT") {
			break;
		} else if (!line.empty()) {
			std::cerr << "unknown command: " << line << '\n';
			continue;
		}
		if (!ok)
			std::cerr << "failed: " << line << '\n';
	}
	// Clear the callbacks first: they refer to this function's locals.
	server.set_observer(observer{});
	server.stop();
	return 0;
}

} // namespace companion_double
