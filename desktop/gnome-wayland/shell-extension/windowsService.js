// The window service both forms of the extension run: it owns org.krelvo.Ulmora.Windows on the
// session bus and answers, from inside the compositor, what Wayland hides from its clients: every
// window with its pid, title, class, application, rectangles in global pixels, stacking and
// focus; the application in front; and the activation of a window (raised and focused).
// A plain script on purpose: the GNOME 43 form loads it through `imports`, the GNOME 45 form gets
// the same text with an export line appended at build time, so the logic exists once.
/* exported createWindowsService */

function createWindowsService({GLib, Gio, Meta, Shell, Main}) {
    const busName = 'org.krelvo.Ulmora.Windows';
    const objectPath = '/org/krelvo/Ulmora/Windows';
    const noSuchWindow = 'org.krelvo.Ulmora.Windows.Error.NoSuchWindow';
    const interfaceXml = `<node>
  <interface name="org.krelvo.Ulmora.Windows">
    <method name="ListWindows"><arg name="windows" type="aa{sv}" direction="out"/></method>
    <method name="GetFocus"><arg name="focus" type="a{sv}" direction="out"/></method>
    <method name="Activate">
      <arg name="id" type="t" direction="in"/>
      <arg name="focused" type="b" direction="out"/>
    </method>
    <method name="ListMonitors"><arg name="monitors" type="a(iiiiidb)" direction="out"/></method>
    <method name="GetPointer"><arg name="x" type="i" direction="out"/><arg name="y" type="i" direction="out"/></method>
    <property name="Version" type="u" access="read"/>
    <property name="OverviewShowing" type="b" access="read"/>
  </interface>
</node>`;

    function typeName(window) {
        const type = window.get_window_type();
        const name = Object.keys(Meta.WindowType).find(key => Meta.WindowType[key] === type);
        return name ? name.toLowerCase() : String(type);
    }

    // The desktop-file id of an application; "" when the shell knows none (it then invents a
    // "window:N" application per window, which names nothing a client could match).
    function appIdOf(app) {
        return app && !app.is_window_backed() ? app.get_id() : '';
    }

    function rectVariant(rect) {
        return new GLib.Variant('(iiii)', [rect.x, rect.y, rect.width, rect.height]);
    }

    // Every window the compositor has, front to back.
    function windowsFrontToBack() {
        const windows = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(window => window);
        return global.display.sort_windows_by_stacking(windows).reverse();
    }

    // Drawn on the screen now. A new window is listed before the shell has placed and shown it,
    // at a place it then leaves; minimized windows and those of other workspaces are not shown.
    function isShown(window) {
        const actor = window.get_compositor_private();
        return Boolean(actor && actor.visible) && !window.is_hidden();
    }

    function describe(window, stacking) {
        const tracker = Shell.WindowTracker.get_default();
        return {
            'id': new GLib.Variant('t', window.get_id()),
            'pid': new GLib.Variant('i', window.get_pid()),
            'title': new GLib.Variant('s', window.get_title() || ''),
            'wm-class': new GLib.Variant('s', window.get_wm_class() || ''),
            'app-id': new GLib.Variant('s', appIdOf(tracker.get_window_app(window))),
            'frame': rectVariant(window.get_frame_rect()),
            'buffer': rectVariant(window.get_buffer_rect()),
            'stacking': new GLib.Variant('u', stacking),
            'focus': new GLib.Variant('b', global.display.get_focus_window() === window),
            'minimized': new GLib.Variant('b', window.minimized),
            'shown': new GLib.Variant('b', isShown(window)),
            'type': new GLib.Variant('s', typeName(window)),
            'xwayland': new GLib.Variant('b', window.get_client_type() === Meta.WindowClientType.X11),
            'transient-for': new GLib.Variant('t', window.get_transient_for()?.get_id() ?? 0),
        };
    }

    // The focused window and its application; a zero id and pid when nothing has the focus.
    function describeFocus() {
        const window = global.display.get_focus_window();
        const app = Shell.WindowTracker.get_default().focus_app;
        return {
            'id': new GLib.Variant('t', window ? window.get_id() : 0),
            'pid': new GLib.Variant('i', window ? window.get_pid() : 0),
            'title': new GLib.Variant('s', window ? window.get_title() || '' : ''),
            'app-id': new GLib.Variant('s', appIdOf(app)),
        };
    }

    const service = {
        ListWindows() {
            return windowsFrontToBack().map((window, index) => describe(window, index));
        },
        GetFocus() {
            return describeFocus();
        },
        // Raised, focused, brought from its workspace and out of the overview, as a click on it
        // in the window switcher would; answers whether it holds the focus afterwards.
        ActivateAsync([id], invocation) {
            const window = windowsFrontToBack().find(w => w.get_id() === id);
            if (!window) {
                invocation.return_dbus_error(noSuchWindow, `no window with id ${id}`);
                return;
            }
            Main.activateWindow(window, global.get_current_time());
            const focused = global.display.get_focus_window() === window;
            invocation.return_value(new GLib.Variant('(b)', [focused]));
        },
        // Every monitor: its index, global rectangle, scale and whether it is the primary one.
        ListMonitors() {
            const primary = global.display.get_primary_monitor();
            const monitors = [];
            for (let i = 0; i < global.display.get_n_monitors(); i++) {
                const r = global.display.get_monitor_geometry(i);
                monitors.push([i, r.x, r.y, r.width, r.height, global.display.get_monitor_scale(i), i === primary]);
            }
            return new GLib.Variant('(a(iiiiidb))', [monitors]);
        },
        // Where the pointer is, in global pixels: no client may ask the compositor that itself.
        GetPointer() {
            const [x, y] = global.get_pointer();
            return new GLib.Variant('(ii)', [x, y]);
        },
        get Version() {
            return 2;
        },
        // While the overview shows, or is still animating away, windows are not where their
        // frames say and input meant for them lands elsewhere.
        get OverviewShowing() {
            return Main.overview.visible || Main.overview.animationInProgress;
        },
    };

    let exported = null;
    let ownerId = 0;
    return {
        enable() {
            exported = Gio.DBusExportedObject.wrapJSObject(interfaceXml, service);
            exported.export(Gio.DBus.session, objectPath);
            ownerId = Gio.DBus.session.own_name(busName, Gio.BusNameOwnerFlags.NONE, null, null);
        },
        disable() {
            if (ownerId)
                Gio.DBus.session.unown_name(ownerId);
            ownerId = 0;
            if (exported)
                exported.unexport();
            exported = null;
        },
    };
}
