#pragma once

// Views: state objects owned through strong handles (View<T>) and referred to by weak ones
// (WeakView<T>) from the callbacks that elements carry. An update runs a closure on the state
// with a ViewContext, through which it asks for a redraw (notify), emits events to subscribers
// and registers release hooks. Events reach subscribers after the update returns.

#include "ui/app.hpp"

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui {

namespace detail {
struct ViewCellBase {
    explicit ViewCellBase(App& a) : app(&a) {}
    virtual ~ViewCellBase() {
        for (auto& hook : release_hooks) hook();
    }
    App* app;
    struct Subscriber {
        std::type_index type;
        std::weak_ptr<ViewCellBase> subscriber;
        std::function<void(const void*)> deliver;
    };
    std::vector<Subscriber> subscribers;
    std::vector<std::function<void()>> release_hooks;
};
template <class T>
struct ViewCell : ViewCellBase {
    template <class... A>
    explicit ViewCell(App& a, A&&... args) : ViewCellBase(a), value(std::forward<A>(args)...) {}
    T value;
};
} // namespace detail

template <class T>
class View;
template <class T>
class WeakView;

template <class T>
class ViewContext {
public:
    ViewContext(App& app, std::weak_ptr<detail::ViewCell<T>> self) : app_(app), self_(std::move(self)) {}
    App& app() const { return app_; }
    // Asks for a redraw of the window after the update.
    void notify() { app_.refresh(); }
    WeakView<T> weak_view() const;

    // Delivers the event to every subscriber of this view for E, after the update returns.
    template <class E>
    void emit(E event);

    // Calls f(self, event, cx) in an update of this view for each E that `emitter` emits, for as
    // long as both live.
    template <class U, class E>
    void subscribe(const View<U>& emitter, std::function<void(T&, const E&, ViewContext<T>&)> f);

    // Runs when the view's state is released.
    void on_release(std::function<void()> hook) {
        if (auto s = self_.lock()) s->release_hooks.push_back(std::move(hook));
    }

private:
    App& app_;
    std::weak_ptr<detail::ViewCell<T>> self_;
};

template <class T>
class View {
public:
    View() = default;
    template <class... A>
    static View create(App& app, A&&... args) {
        View v;
        v.cell_ = std::make_shared<detail::ViewCell<T>>(app, std::forward<A>(args)...);
        return v;
    }
    explicit operator bool() const { return cell_ != nullptr; }
    const T& read() const { return cell_->value; }
    T& get() const { return cell_->value; }
    App& app() const { return *cell_->app; }

    template <class F>
    decltype(auto) update(F&& f) const {
        ViewContext<T> cx(*cell_->app, cell_);
        auto cell = cell_; // the update keeps the view alive
        return with_update(*cell_->app, [&]() -> decltype(auto) { return f(cell->value, cx); });
    }
    void notify() const { cell_->app->refresh(); }
    WeakView<T> downgrade() const;
    std::shared_ptr<detail::ViewCell<T>> cell() const { return cell_; }
    friend bool operator==(const View& a, const View& b) { return a.cell_ == b.cell_; }

private:
    friend class WeakView<T>;
    std::shared_ptr<detail::ViewCell<T>> cell_;
};

template <class T>
class WeakView {
public:
    WeakView() = default;
    explicit WeakView(std::weak_ptr<detail::ViewCell<T>> w) : cell_(std::move(w)) {}
    // An empty View when the state is gone.
    View<T> upgrade() const {
        View<T> v;
        v.cell_ = cell_.lock();
        return v;
    }
    // Runs f in an update when the view still lives; false when it is gone.
    template <class F>
    bool update(F&& f) const {
        auto v = upgrade();
        if (!v) return false;
        v.update(std::forward<F>(f));
        return true;
    }

private:
    std::weak_ptr<detail::ViewCell<T>> cell_;
};

template <class T>
WeakView<T> View<T>::downgrade() const {
    return WeakView<T>(cell_);
}

template <class T>
WeakView<T> ViewContext<T>::weak_view() const {
    return WeakView<T>(self_);
}

template <class T>
template <class E>
void ViewContext<T>::emit(E event) {
    auto self = self_.lock();
    if (!self) return;
    auto shared = std::make_shared<E>(std::move(event));
    std::weak_ptr<detail::ViewCellBase> weak = self;
    app_.defer([weak, shared] {
        auto emitter = weak.lock();
        if (!emitter) return;
        auto subs = emitter->subscribers; // a subscriber may subscribe more while we deliver
        for (auto& s : subs) {
            if (s.type == std::type_index(typeid(E)) && !s.subscriber.expired()) s.deliver(shared.get());
        }
        std::erase_if(emitter->subscribers, [](const auto& s) { return s.subscriber.expired(); });
    });
}

template <class T>
template <class U, class E>
void ViewContext<T>::subscribe(const View<U>& emitter, std::function<void(T&, const E&, ViewContext<T>&)> f) {
    auto self = self_.lock();
    if (!self || !emitter) return;
    std::weak_ptr<detail::ViewCell<T>> weak_self = self;
    App* app = &app_;
    emitter.cell()->subscribers.push_back(
        {std::type_index(typeid(E)), std::weak_ptr<detail::ViewCellBase>(self),
         [weak_self, app, f = std::move(f)](const void* ev) {
             auto s = weak_self.lock();
             if (!s) return;
             ViewContext<T> cx(*app, s);
             with_update(*app, [&] { f(s->value, *static_cast<const E*>(ev), cx); });
         }});
}

template <class T, class... A>
View<T> new_view(App& app, A&&... args) {
    return View<T>::create(app, std::forward<A>(args)...);
}

} // namespace ui
