#pragma once
// feature::Feature<Reader, Exporter>: one feature over one exporter class. The exporter meets
// the contract below (checked when the template is instantiated):
// - default construction gives its settings their defaults;
// - Init(exp, enclosure) or Init(exp, enclosure, profiles) -> result<void> or error_code: reads
//   its "exp" section; on success it keeps the enclosure and renders every message from it;
// - Process() -> result<bool>: exports the message loaded in the enclosure; false asks for its
//   batch to be flushed now; an error means this message was not exported;
// - an optional flush step, one of: Flush(bool forced) -> result<optional<int64 ms>> (may ask
//   to be called again after a delay, never when forced); Commit() -> result<void>; Flush() ->
//   result<void>, which the feature also calls after every read pass (idle files are closed by
//   the exporter's own time-out). Without one, batches are committed at once;
// - optionally TakenBack() -> size_t: after a failed Process or flush, how many of the messages
//   it took before were not exported after all (an exporter that runs several at once, or one
//   whose connection broke before its peer had them);
// - optionally Unsettled() -> size_t: after a successful flush, how many of the last messages
//   it took may still not have reached the destination (they stay uncommitted, so that a
//   restart hands them over again, and a later failure may take them back);
// - optional data members `error_text` and `detail_text` (texts): a non-empty error text
//   replaces the error the feature records, a non-empty detail text is logged with it;
// - optionally HeldUnread() -> size_t and UnreadTarget() -> string: at a stop after which the
//   feature goes on, what it wrote and its destination was not seen to read (uncommitted), kept
//   with the position so that a deletion before it goes on names them as possibly lost;
// - optionally NothingGoesAgain(): called once the worker is joined, before the exporter is
//   destroyed, when the feature ends for good (its file is gone): the close names what would
//   otherwise have gone again as possibly lost;
// - its destructor releases what it holds; it never runs while the worker runs.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/json/value.hpp>

#include "features/feature_core.h"
#include "features/profiles.h"

namespace feature {

namespace detail_feature {

template <class R>
concept InitResult = std::convertible_to<R, boost::system::error_code> ||
                     std::convertible_to<R, boost::system::result<void>>;

template <class E>
concept InitWithProfiles = requires(E& e, const boost::json::value& exp,
                                    syslog::Enclosure& enclosure, const Profiles& profiles) {
  { e.Init(exp, enclosure, profiles) } -> InitResult;
};
template <class E>
concept InitPlain = requires(E& e, const boost::json::value& exp, syslog::Enclosure& enclosure) {
  { e.Init(exp, enclosure) } -> InitResult;
};

template <class E>
concept DeferringFlush = requires(E& e) {
  { e.Flush(true) } -> std::convertible_to<boost::system::result<std::optional<std::int64_t>>>;
};
template <class E>
concept CommitFlush = requires(E& e) {
  { e.Commit() } -> std::convertible_to<boost::system::result<void>>;
};
template <class E>
concept PassFlush = requires(E& e) {
  { e.Flush() } -> std::convertible_to<boost::system::result<void>>;
};

template <class E>
concept HoldsBack = requires(const E& e) {
  { e.Unsettled() } -> std::convertible_to<std::size_t>;
};

template <class E>
concept HasErrorText = requires(const E& e) {
  { e.error_text } -> std::convertible_to<std::string>;
};
template <class E>
concept HasDetailText = requires(const E& e) {
  { e.detail_text } -> std::convertible_to<std::string>;
};
template <class E>
concept SkipsCutText = E::kSkipsCutText;

inline boost::system::error_code ErrorOf(const boost::system::error_code& ec) { return ec; }
inline boost::system::error_code ErrorOf(const boost::system::result<void>& r) {
  return r ? boost::system::error_code() : r.error();
}

}  // namespace detail_feature

template <class E>
concept Exporter =
    std::default_initializable<E> &&
    (detail_feature::InitPlain<E> || detail_feature::InitWithProfiles<E>) &&
    requires(E& e) {
      { e.Process() } -> std::convertible_to<boost::system::result<bool>>;
    };

template <class Reader, Exporter E>
class Feature final : public FeatureCore {
  static_assert(std::is_same_v<typename Reader::Query, strg::Reader::Query>,
                "the reader takes the storage reader's query");

 public:
  Feature(std::int64_t id, const std::filesystem::path& state_folder, strg::Index& index)
      : FeatureCore(id, state_folder, index) {}
  ~Feature() override {
    StopWorker();
    DestroyExporter();
  }

  bool Configure(const boost::json::value& file, const Profiles& profiles) override {
    switch (Prepare(file)) {
      case Prepared::Suspended:
        DestroyExporter();
        return true;
      case Prepared::Failed:
        DestroyExporter();
        return false;
      case Prepared::Active:
        break;
    }
    const boost::json::object* o = file.if_object();
    const boost::json::value* exp = o != nullptr ? o->if_contains("exp") : nullptr;
    if (exp == nullptr) {
      DestroyExporter();
      return FailStart("Invalid configuration.", false);
    }
    if (!exporter_ || *exp != section_) {
      DestroyExporter();
      std::string error;
      // A template that does not compile may throw out of Init: that fails the start like an
      // error result.
      try {
        auto exporter = std::make_unique<E>();
        boost::system::error_code ec = InitExporter(*exporter, *exp, profiles);
        if (!ec) {
          exporter_ = std::move(exporter);
          section_ = *exp;
        } else {
          error = ec.message();
        }
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "Unexpected error.";
      }
      if (!exporter_) return FailStart(error, true);
    }
    StartWorker<Reader>();
    return true;
  }

  bool Restart(const boost::json::value& file, const Profiles& profiles) override {
    StopWorker();
    return Configure(file, profiles);
  }

  void Stop() override {
    StopWorker();
    if constexpr (requires(const E& e) {
                    { e.HeldUnread() } -> std::convertible_to<std::size_t>;
                    { e.UnreadTarget() } -> std::convertible_to<std::string>;
                  }) {
      if (exporter_) KeepHeldUnread(exporter_->HeldUnread(), exporter_->UnreadTarget());
    }
    DestroyExporter();
  }

  void StopForGood() override {
    StopWorker();
    if constexpr (requires(E& e) { e.NothingGoesAgain(); }) {
      if (exporter_) exporter_->NothingGoesAgain();
    }
    DestroyExporter();
  }

  // The exporter in force, for tests; null while there is none.
  const E* ExporterForTest() const { return exporter_.get(); }

 private:
  boost::system::error_code InitExporter(E& exporter, const boost::json::value& exp,
                                         const Profiles& profiles) {
    if constexpr (detail_feature::InitWithProfiles<E>) {
      return detail_feature::ErrorOf(exporter.Init(exp, EnclosureRef(), profiles));
    } else {
      return detail_feature::ErrorOf(exporter.Init(exp, EnclosureRef()));
    }
  }

  void DestroyExporter() {
    exporter_.reset();
    section_ = nullptr;
  }

  bool HasExporter() const override { return exporter_ != nullptr; }

  boost::system::result<bool> ExporterProcess() override { return exporter_->Process(); }
  bool ExporterSkipsCutText() const override { return detail_feature::SkipsCutText<E>; }

  bool ExporterHasFlushStep() const override {
    return detail_feature::DeferringFlush<E> || detail_feature::CommitFlush<E> ||
           detail_feature::PassFlush<E>;
  }
  bool ExporterFlushesEveryPass() const override { return detail_feature::PassFlush<E>; }

  FlushOutcome ExporterFlush(bool forced) override {
    FlushOutcome out;
    if constexpr (detail_feature::DeferringFlush<E>) {
      boost::system::result<std::optional<std::int64_t>> r = exporter_->Flush(forced);
      if (!r) {
        out.error = r.error();
      } else {
        out.delay_ms = *r;
      }
    } else if constexpr (detail_feature::CommitFlush<E>) {
      out.error = detail_feature::ErrorOf(exporter_->Commit());
    } else if constexpr (detail_feature::PassFlush<E>) {
      out.error = detail_feature::ErrorOf(exporter_->Flush());
    }
    (void)forced;
    return out;
  }

  std::size_t ExporterUnsettled() const override {
    if constexpr (detail_feature::HoldsBack<E>) {
      if (exporter_) return exporter_->Unsettled();
    }
    return 0;
  }
  bool ExporterHoldsBack() const override { return detail_feature::HoldsBack<E>; }

  std::size_t ExporterTakenBack() const override {
    if constexpr (requires(const E& e) {
                    { e.TakenBack() } -> std::convertible_to<std::size_t>;
                  }) {
      if (exporter_) return exporter_->TakenBack();
    }
    return 0;
  }

  std::string ExporterErrorText() const override {
    if constexpr (detail_feature::HasErrorText<E>) {
      if (exporter_) return exporter_->error_text;
    }
    return {};
  }
  void ExporterAttachStop(std::stop_token stop) override {
    if constexpr (requires(E& e, std::stop_token s) { e.SetStopToken(s); }) {
      if (exporter_) exporter_->SetStopToken(std::move(stop));
    }
  }
  void ExporterAttachWaitReport(std::function<void(const std::string&)> report) override {
    if constexpr (requires(E& e, std::function<void(const std::string&)> r) {
                    e.SetWaitReport(r);
                  }) {
      if (exporter_) exporter_->SetWaitReport(std::move(report));
    }
  }
  std::string ExporterDetailText() const override {
    if constexpr (detail_feature::HasDetailText<E>) {
      if (exporter_) return exporter_->detail_text;
    }
    return {};
  }

  std::unique_ptr<E> exporter_;
  boost::json::value section_;  // the "exp" the exporter was initialised from; null: none
};

}  // namespace feature
