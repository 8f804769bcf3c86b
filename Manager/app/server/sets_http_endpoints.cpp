/*
 * Edits the "http_endpoints" array of the settings document, with one category of grid rows per
 * endpoint. Load gives every array element an entry holding its own copy of the record; BuildItems
 * later adds the rows, and until then the entry answers from that copy. Save collects StoreTo from
 * each entry and replaces the array as a whole. The test request also goes through StoreTo, so it
 * uses the values on screen and not those last saved. Create has to run before the other page
 * calls, since they work on its grid.
 */
#include "Manager/app/server/sets_http_endpoints.h"

#include <vector>

#include <boost/json.hpp>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/account_list_pages.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "features/http_endpoint_json.h"

namespace {

namespace json = boost::json;

constexpr int kHttpGridId = 4551;
constexpr char kHttpPageText[] = "Integrate Brindle with web services.";

// Returns the row it was given, so a new property can get its help text and go straight into
// AppendIn.
wxPGProperty* HttpRowHelp(wxPGProperty* row, const char* help) {
  row->SetHelpString(ToWx(help));
  return row;
}

// The suggestions of "Content-type"; any other text may be typed.
class CContentTypeItem : public wxStringProperty {
 public:
  CContentTypeItem(const wxString& label, const wxString& name, const wxString& value)
      : wxStringProperty(label, name, value) {
    m_choices.Add("text/plain");
    m_choices.Add("application/json");
    m_choices.Add("multipart/form-data");
    m_choices.Add("application/x-www-form-urlencoded");
  }
  // The combo box editor joins a text field with the list in m_choices; the value itself stays a
  // plain string because the base is wxStringProperty.
  const wxPGEditor* DoGetEditorClass() const override { return wxPGEditor_ComboBox; }
};

}  // namespace

// ---- CHttpEndpoint ----

CHttpEndpoint::CHttpEndpoint(const wxString& row_name, const HttpEndpoint& endpoint)
    : CListEntryCategory(row_name, "HTTP Endpoint", "Send Test Request"), m_endpoint(endpoint) {
  SetHelpString(kHttpPageText);
  // Only tells whether the console has an opener for test requests; RunTest checks again before it
  // calls that opener.
  m_testOpener = [](const DialogOpeners& openers) {
    return static_cast<bool>(openers.test_http_request);
  };
}

void CHttpEndpoint::BuildItems(bool can_test) {
  wxPropertyGrid* grid = GetGrid();
  // Rows can only be appended once the category is in a grid. `name` is the first row made and
  // marks the entry as built, so a repeated call keeps the rows and their edited text.
  if (grid == nullptr || name != nullptr) return;
  SetCanTest(can_test);
  name = grid->AppendIn(this, HttpRowHelp(new CPGIWithNotif<wxStringProperty>(
                                              "Name", "name", ToWx(m_endpoint.name)),
                                          "User-friendly name for the HTTP endpoint."));
  user_agent = grid->AppendIn(
      this,
      HttpRowHelp(new wxStringProperty("User agent", "user_agent", ToWx(m_endpoint.user_agent)),
                  "The HTTP User-Agent header identifies the client software."));
  server = grid->AppendIn(
      this, HttpRowHelp(new wxStringProperty("Target server", "server", ToWx(m_endpoint.server)),
                        "Server address to which the request will be sent. Include the protocol "
                        "and optional port number, for example: https://www.example.com:8443."));
  // The numbers 0 and 1 exist only inside this row, as StoreTo saves the label: a stored "PUT" is
  // shown as 1 and written back as "PUT". The labels must therefore stay equal to the strings
  // compared below.
  wxPGChoices types;
  types.Add("POST", 0);
  types.Add("PUT", 1);
  // A stored type that is neither shows no choice and is saved empty.
  const int chosen = m_endpoint.request_type == "POST" ? 0 : m_endpoint.request_type == "PUT" ? 1
                                                                                              : -1;
  auto* type = new CPropertyGridItemEnumWithNotif("Request type", "request_type", types, 0);
  if (chosen < 0) type->SetValueToUnspecified();
  else type->SetValue(static_cast<long>(chosen));
  request_type = grid->AppendIn(this, HttpRowHelp(type, "Type of HTTP request to send."));
  headers = new CPGIMultilineEditor("Request headers", "headers", ToWx(m_endpoint.headers));
  headers->m_editorHelpId = "ui-http-endpoint-headers";
  grid->AppendIn(this, HttpRowHelp(headers, "(Optional) Request headers, one per line, such as "
                                            "authentication keys. Use secret strings "
                                            "(%EXAMPLE%) for private information."));
  content_type = grid->AppendIn(
      this, HttpRowHelp(new CContentTypeItem("Content-type", "content_type",
                                             ToWx(m_endpoint.content_type)),
                        "HTTP request content type."));
  authentication = new CPGIActive("Authentication", m_endpoint.authentication != 0);
  authentication->SetName("authentication");
  grid->AppendIn(this, HttpRowHelp(authentication, "HTTP authentication method."));
  authentication->SetTexts("Basic", "None");
  // Listed as the choice reads best: "None" first.
  wxPGChoices modes;
  // The numbers match the stored field, where 1 means Basic and 0 means None; only the order of
  // listing is changed here.
  modes.Add("None", 0);
  modes.Add("Basic", 1);
  authentication->SetChoices(modes);
  // Username and Password are children of this row, so it hides those two with "None" and leaves
  // the endpoint's other rows, its siblings, in view.
  authentication->m_hidesChildren = true;
  authentication->m_colourValue = false;
  authentication->m_hidesSiblings = false;
  username = grid->AppendIn(
      authentication,
      HttpRowHelp(new wxStringProperty("Username", "username", ToWx(m_endpoint.username)),
                  "Username for authentication."));
  password = new CPGIWithSecrets("Password", "password", ToWx(m_endpoint.password));
  password->OfferSecrets(GetConsoleInterface<IServer>());
  password->MaskTypedPassword();
  // The name is read each time the owner is asked for, so a secret made after a rename gets the
  // new name. Capturing `this` works because the password row sits under this entry and is
  // destroyed with it.
  password->SetSecretOwner([this] {
    const std::string shown = NameText();
    return CPGIWithSecrets::SecretOwner{"HTTP_", shown, "For HTTP endpoint " + shown};
  });
  grid->AppendIn(authentication,
                 HttpRowHelp(password, "Use a secret (%EXAMPLE%) instead of a real password to "
                                       "avoid including it in the configuration."));
  grid->Expand(authentication);
  // Apply comes last: the two credential rows must already be in place for it to show or hide
  // them.
  authentication->SetYes(m_endpoint.authentication != 0);
  authentication->Apply();
}

std::string CHttpEndpoint::NameText() const {
  return name != nullptr ? ListRowText(name) : m_endpoint.name;
}

HttpEndpoint CHttpEndpoint::StoreTo(bool validate) const {
  // Without rows nothing can have been edited, so the record goes back exactly as loaded and the
  // checks are not run, even with `validate`.
  if (name == nullptr) return m_endpoint;
  // Starting from the loaded record keeps the value of any field that has no row.
  HttpEndpoint shown = m_endpoint;
  shown.name = ListRowText(name);
  shown.server = ListRowText(server);
  shown.request_type =
      request_type->IsValueUnspecified() ? std::string() : FromWx(request_type->GetValueAsString());
  shown.content_type = ListRowText(content_type);
  shown.user_agent = ListRowText(user_agent);
  shown.headers = ListRowText(headers);
  shown.username = ListRowText(username);
  shown.password = ListRowText(password);
  const bool basic = authentication->IsYes();
  shown.authentication = basic ? 1 : 0;
  // The checks see the credentials as typed; StoredEndpoint gets the authentication choice only
  // afterwards.
  if (validate) {
    if (auto error = sets::CheckHttpEndpoint(shown)) throw ErrorFor(*error);
  }
  return sets::StoredEndpoint(std::move(shown), basic);
}

void CHttpEndpoint::RunTest() {
  // StoreTo reads the rows' values, so text still in an open editor has to be committed first.
  if (wxPropertyGrid* grid = GetGrid()) grid->CommitChangesFromEditor();
  HttpEndpoint endpoint;
  try {
    // Validation is on, so an endpoint that fails a check is reported and no test window opens.
    endpoint = StoreTo(true);
  } catch (const CSetsError& error) {
    ReportError(error);
    return;
  }
  IConsole* app = GetConsole();
  if (app == nullptr || !app->Openers().test_http_request) return;
  app->Openers().test_http_request(wxGetTopLevelParent(GetGrid()), json::value_from(endpoint),
                                   "ui-test-http-endpoint");
}

// ---- CSetsHttpEndpoints ----

void CSetsHttpEndpoints::Create(wxWindow* parent) {
  CreateGrid(parent, kHttpGridId, "HTTP Endpoints", kHttpPageText, 0.3);
  AddVerb("Add HTTP Endpoint", [this] { AddEndpoint(); });
  // Asked once, when the page is created; with no server interface m_canTest keeps its initial
  // value.
  if (IServer* server = GetConsoleInterface<IServer>())
    m_canTest = server->CanSendTestHttpRequest();
}

void CSetsHttpEndpoints::Load(const json::value& document) {
  // The old entries go first, so loading again replaces the list and does not add to it.
  RemoveEntries();
  std::vector<HttpEndpoint> endpoints;
  // A document that is no object, has no such key or holds something other than an array there
  // gives an empty page, not an error.
  if (const json::value* list = document.is_object() ? document.as_object().if_contains(
                                                           "http_endpoints")
                                                     : nullptr;
      list != nullptr && list->is_array()) {
    endpoints = json::value_to<std::vector<HttpEndpoint>>(*list);
  }
  for (const HttpEndpoint& endpoint : endpoints)
    AppendEntry(new CHttpEndpoint(NewRowName("endpoint"), endpoint));
  ExpandIfSingle();
  Grid()->RefreshGrid();
}

void CSetsHttpEndpoints::Save(json::value& document, bool validate) {
  Grid()->CommitChangesFromEditor();
  json::array list;
  // The list is finished before the document is touched, so a check that throws leaves the
  // document as it was. The cast holds because this page appends only CHttpEndpoint entries.
  for (CListEntryCategory* entry : Entries())
    list.push_back(json::value_from(static_cast<CHttpEndpoint*>(entry)->StoreTo(validate)));
  if (document.is_object()) document.as_object()["http_endpoints"] = std::move(list);
}

void CSetsHttpEndpoints::AddEndpoint() {
  // At the limit the verb does nothing: with 20 entries the call returns, with 19 it adds the
  // twentieth.
  if (Entries().size() >= sets::kMaxListEntries) return;
  // The names in use are collected before the new entry joins the list, so its own name is not
  // among them.
  const std::string name = sets::NextEntryName(AllNames(), LoadResString(11553));
  auto* entry = new CHttpEndpoint(NewRowName("endpoint"), sets::NewHttpEndpoint(name));
  AppendEntry(entry);
  Grid()->Expand(entry);
  Grid()->EnsureVisible(entry);
}
