// The frame of every page: the journal's name, the navigation for a guest or a signed-in writer,
// the last status message and the page itself.
import { Link, router, usePage } from '@inertiajs/react';

function SignOut() {
  const signOut = (event) => {
    event.preventDefault();
    router.post('/logout');
  };
  return (
    <form method="post" action="/logout" onSubmit={signOut} className="sign-out">
      <button type="submit" className="link-button">
        Sign out
      </button>
    </form>
  );
}

export default function Layout({ children, wide = false }) {
  const { name, user, status } = usePage().props;
  return (
    <>
      <a className="skip-link" href="#content">
        Skip to the content
      </a>
      <header className="site-header">
        <div className="site-header__inner">
          <Link href="/" className="site-name">
            {name || 'Journal'}
          </Link>
          <nav aria-label="Account">
            {user ? (
              <ul className="nav">
                <li>
                  <Link href="/studio">Writing studio</Link>
                </li>
                <li>
                  <span className="visually-hidden">Signed in as </span>
                  <span className="nav__user" dir="auto">
                    {user.name}
                  </span>
                </li>
                <li>
                  <SignOut />
                </li>
              </ul>
            ) : (
              <ul className="nav">
                <li>
                  <Link href="/login">Sign in</Link>
                </li>
                <li>
                  <Link href="/register">Create an account</Link>
                </li>
              </ul>
            )}
          </nav>
        </div>
      </header>
      <main id="content" className={wide ? 'page page--wide' : 'page'} tabIndex={-1}>
        {status ? (
          <p role="status" className="notice">
            {status}
          </p>
        ) : null}
        {children}
      </main>
    </>
  );
}
