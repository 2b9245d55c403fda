// Every operation of ORTAProxyMultiRequest; included by the translation unit that defines a
// concrete request, which instantiates the template.
#pragma once

#include "requests/orta_proxy_multi_request.h"
#include "requests/orta_proxy_multi_request_abort_impl.h"
#include "requests/orta_proxy_multi_request_call_context_impl.h"
#include "requests/orta_proxy_multi_request_dispatch_impl.h"
#include "requests/orta_proxy_multi_request_model_impl.h"
#include "requests/orta_proxy_multi_request_replies_impl.h"
