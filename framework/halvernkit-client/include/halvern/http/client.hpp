#pragma once

// The outgoing HTTP client: pending requests, the client service, responses, streamed bodies,
// errors and fakes.
#include <halvern/http/client/attachment.hpp>
#include <halvern/http/client/body.hpp>
#include <halvern/http/client/client_options.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/fake.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/http/client/stream.hpp>
