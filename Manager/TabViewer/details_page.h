#pragma once
// The empty page the details pane of a viewer tab loads once; the message's HTML and the
// layout's style sheet are put into it in place.

#include <string_view>

std::string_view DetailsPageHtml();
