/*
 * Builds the property grid rows for a feature that sends HTTP requests and converts between those
 * rows and the stored JSON document. Create adds the category, picks the source of endpoint names
 * and lets Initialize load them; only then can Load select an endpoint, because the row stores a
 * position in the loaded list and not a name. Load fills the common part and then the category,
 * while GetCfg reads them in the same order and writes one document.
 */
#include "Manager/app/server/feature_http_editor.h"

#include <utility>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/feature_exporter_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString HttpRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// ---- CPGIHttpEndpoint ----

CPGIHttpEndpoint::CPGIHttpEndpoint(NameSource source)
    : wxEnumProperty(HttpRes(15320), "http_endpoint"), m_source(std::move(source)) {
  SetHelpString(HttpRes(15321));
}

// The row's value is an index into m_names, so names and choices are rebuilt together: two names
// give the values 0 and 1. The selection is reset to -1 because an old index could point at a
// different name in the new list. A caller that reloads later has to choose the endpoint again.
void CPGIHttpEndpoint::LoadEndpoints() {
  m_names.clear();
  if (m_source) {
    // A failure shows as no endpoints; the interface reports a malformed reply itself.
    if (auto names = m_source(); names) m_names = std::move(*names);
  }
  wxPGChoices choices;
  for (std::size_t i = 0; i < m_names.size(); ++i)
    choices.Add(ToWx(m_names[i]), static_cast<int>(i));
  SetChoices(choices);
  SetValue(static_cast<long>(-1));
  // The flag is set or cleared by the same call, so a later load that does find names makes the
  // row editable again.
  SetFlagRecursively(wxPG_PROP_READONLY, m_names.empty());
  SetValueColour(*this, m_names.empty() ? console::kColourRed : 0);
}

// Looks only in the names already loaded. The row holds nothing but the index, so a name that is
// not in the list is not remembered and Endpoint returns an empty string afterwards.
void CPGIHttpEndpoint::SetEndpoint(const std::string& name) {
  SetValue(static_cast<long>(sets::HttpEndpointIndex(m_names, name)));
}

// A null value, a negative index and an index past the end of the list all count as no choice.
std::string CPGIHttpEndpoint::Endpoint() const {
  const wxVariant value = GetValue();
  if (value.IsNull()) return {};
  const long index = value.GetLong();
  if (index < 0 || static_cast<std::size_t>(index) >= m_names.size()) return {};
  return m_names[static_cast<std::size_t>(index)];
}

// Formats the value passed in, which need not be the row's current one. The empty list is tested
// first, so that its text wins over the one for a missing choice.
wxString CPGIHttpEndpoint::ValueToString(wxVariant& value, int) const {
  if (m_names.empty()) return HttpRes(15313);
  const long index = value.IsNull() ? -1 : value.GetLong();
  if (index < 0 || static_cast<std::size_t>(index) >= m_names.size()) return HttpRes(15314);
  return ToWx(m_names[static_cast<std::size_t>(index)]);
}

// ---- CPGCExprtHttp ----

CPGCExprtHttp::CPGCExprtHttp() : wxPropertyCategory(wxString(), "http_request") {}

// The endpoint row marks the category as built; a second call returns early and its source is
// never used.
void CPGCExprtHttp::Initialize(CPGIHttpEndpoint::NameSource source) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_endpointItem != nullptr) return;
  SetLabel(HttpRes(15301));
  SetHelpString(HttpRes(15302));

  m_endpointItem = new CPGIHttpEndpoint(std::move(source));
  grid->AppendIn(this, m_endpointItem);
  m_endpointItem->LoadEndpoints();

  m_resourceItem = new CPGIPrinterEditor(LoadResString(15307), &m_resource);
  m_resourceItem->SetName("resource");
  m_resourceItem->m_helpId = "ui-send-http-resource";
  m_resourceItem->SetHelpString(HttpRes(15308));
  grid->AppendIn(this, m_resourceItem);

  // As in the endpoint row's case, the section rows are created only after their parent is in the
  // grid. The single body and the separate parts share one description, 15315.
  m_bodyItem = new CPGIMultipartFormatters();
  m_bodyItem->m_simpleCaption = 15316;
  m_bodyItem->m_advancedCaption = 15309;
  m_bodyItem->m_addCaption = 15311;
  m_bodyItem->m_description = 15310;
  m_bodyItem->m_switchCaption = 31168;
  m_bodyItem->m_singleCaption = 15317;
  m_bodyItem->m_singleDescription = 15315;
  m_bodyItem->m_partCaption = 15306;
  m_bodyItem->m_partDescription = 15315;
  m_bodyItem->m_filterCaption = 15319;
  m_bodyItem->m_filterDescription = 15318;
  m_bodyItem->m_filterEmptyText = 31013;
  m_bodyItem->m_helpId = "ui-send-http-body-format";
  grid->AppendIn(this, m_bodyItem);
  m_bodyItem->AddChildItems();
  grid->Expand(this);
}

// The fields are filled one by one, so after a CSetsError the record may be partly written; GetCfg
// passes a local one that is dropped with the exception.
void CPGCExprtHttp::GetValue(feature::HttpExporterCfg& exp, bool validate, wxWindow* owner) {
  exp.endpoint = m_endpointItem->Endpoint();
  if (validate) {
    // With an empty list the user cannot choose anything, so that case only warns and the endpoint
    // stays empty. With names present and none chosen, the exception carries the row's name.
    switch (sets::CheckHttpEndpoint(m_endpointItem->HasEndpoints(), !exp.endpoint.empty())) {
      case sets::HttpEndpointCheck::kWarnNoEndpoints: {
        wxMessageDialog warn(owner, ToWxLines(LoadResString(15324)), HttpRes(15087),
                             wxOK | wxICON_WARNING);
        warn.ShowModal();
        break;
      }
      case sets::HttpEndpointCheck::kChooseEndpoint:
        throw CSetsError{FromWx(m_endpointItem->GetName()), LoadResString(15323)};
      case sets::HttpEndpointCheck::kOk:
        break;
    }
  }
  exp.resource = m_resourceItem->Text();
  exp.body = m_bodyItem->GetParts(validate);
}

void CPGCExprtHttp::SetValue(const feature::HttpExporterCfg& exp) {
  m_endpointItem->SetEndpoint(exp.endpoint);
  m_resourceItem->SetText(exp.resource);
  m_bodyItem->SetParts(exp.body);
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CFPGFwdHttp ----

CFPGFwdHttp::CFPGFwdHttp() : CFPGFwd(sets::kHttpKind) {}

// The base class creates the grid first, and the category must be in it before Initialize, which
// otherwise returns without adding rows. The name source is copied here, so changing
// m_endpointNames afterwards has no effect on this editor.
void CFPGFwdHttp::Create(const wxRect& rect, wxWindow* parent) {
  CFPGFwd::Create(rect, parent);
  SetGridHelp(HttpRes(15305));
  m_exporter = new CPGCExprtHttp();
  Grid()->Append(m_exporter);
  CPGIHttpEndpoint::NameSource source = m_endpointNames;
  if (!source) {
    // The server is looked up when the names are requested, not when the function is made, and
    // nothing of the editor is captured. No server gives an empty list, which the row shows like a
    // server without endpoints.
    source = []() -> console::Result<console::Names> {
      IServer* server = GetConsoleInterface<IServer>();
      if (server == nullptr) return console::Names{};
      return server->EnumHttpEndpoints();
    };
  }
  m_exporter->Initialize(std::move(source));
}

std::string CFPGFwdHttp::GetHelpId() const { return "ui-feature-forward-http"; }

std::string CFPGFwdHttp::GetTitle() const {
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15300);
}

// Errors in the common part come before those of the request rows. The top-level window is passed
// down as the owner of the warning dialog, or null when the editor has no window yet.
boost::json::value CFPGFwdHttp::GetCfg(bool validate) {
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::HttpExporterCfg exp;
  wxWindow* owner = Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr;
  m_exporter->GetValue(exp, validate, owner);
  return sets::WriteHttpDocument(cfg, exp);
}

// The kind needed for the decision comes from the parsed record. Any result other than applying
// returns before the first row is changed, so the editor keeps what it showed.
void CFPGFwdHttp::Load(const boost::json::value& document) {
  const feature::HttpCfg record = sets::ReadHttpDocument(document);
  // No previous-version form: any other kind is left alone.
  if (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(), {}) !=
      sets::FeatureLoadAction::kApply)
    return;
  SetCommon(record.cfg);
  m_exporter->SetValue(record.exp);
}
