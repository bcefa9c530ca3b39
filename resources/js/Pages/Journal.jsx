// The journal's front page: every published post, newest first, as a card each.
import { Link, usePage } from '@inertiajs/react';
import Layout from '../components/Layout.jsx';
import PostMeta from '../components/PostMeta.jsx';

function Card({ post }) {
  return (
    <li className="card">
      {post.cover ? (
        <img className="card__cover" src={post.cover} alt="" width="960" height="540" />
      ) : (
        <div className="card__cover card__cover--none" aria-hidden="true" />
      )}
      <div className="card__text">
        <p className="category" dir="auto">
          {post.category}
        </p>
        <h2 className="card__title" dir="auto">
          <Link href={`/posts/${post.id}`}>{post.title}</Link>
        </h2>
        <p className="card__excerpt" dir="auto">
          {post.excerpt}
        </p>
        <PostMeta post={post} />
      </div>
    </li>
  );
}

export default function Journal({ posts }) {
  const { user } = usePage().props;
  return (
    <Layout wide>
      <h1 className="page-title">Latest writing</h1>
      {posts.length > 0 ? (
        <ul className="cards">
          {posts.map((post) => (
            <Card key={post.id} post={post} />
          ))}
        </ul>
      ) : (
        <div className="empty">
          <p>Nothing has been published yet.</p>
          <p>
            {user ? (
              <Link href="/studio/posts/new">Write the first post</Link>
            ) : (
              <>
                <Link href="/register">Create an account</Link> to write the first post.
              </>
            )}
          </p>
        </div>
      )}
    </Layout>
  );
}
